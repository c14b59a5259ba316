// Versioned runtime folders: "netcore" + major + "." + minor, such as
// netcore8.0 or netcore10.0 (leading zeros allowed, each number one or more
// ASCII digits that fit a signed 32-bit integer, prefix case-sensitive).
#ifndef RUZUVUD_HOST_NETCORE_VERSION_H
#define RUZUVUD_HOST_NETCORE_VERSION_H

#include <cstdint>
#include <string>

struct NetcoreVersion {
    int32_t major = 0;
    int32_t minor = 0;

    // Major first, then minor, both as signed numbers.
    bool operator<(const NetcoreVersion& other) const;
};

// One candidate runtime folder: its version and its entry name.
struct NetcoreFolder {
    NetcoreVersion version;
    std::string name;
};

// Splits at the text's only "."; false when it has no "." or more than one.
bool split(const std::string& text, std::string& first, std::string& second);

// True for one or more ASCII digits whose value fits a signed 32-bit
// integer; the value goes to `value`.
bool try_parse_int(const std::string& text, int32_t& value);

// Parses a runtime folder name; false for any name that is not one.
bool try_parse(const std::string& name, NetcoreVersion& version);

#endif  // RUZUVUD_HOST_NETCORE_VERSION_H
