// Path and list helpers of the platform layer.
#include <string>
#include <vector>

#include "ruzuvud/host/pal.h"

namespace pal {

void path_append(std::string& path, const std::string& part) {
    // No leading slash is added to an empty path: "" and "a" give "a". Otherwise one is always
    // inserted, so "a/" and "b" give "a//b".
    if (path.empty()) {
        path = part;
        return;
    }
    path += '/';
    path += part;
}

void path_append(std::string& path, const char* part) {
    if (part == nullptr) {
        return;
    }
    path_append(path, std::string(part));
}

std::string path_get_directory(const std::string& path) {
    // The last slash is dropped too: "a/b" gives "a", "a/b/" gives "a/b" and "/a" gives an empty
    // string.
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return std::string();
    }
    return path.substr(0, slash);
}

std::string join(const std::vector<std::string>& list, char separator, bool unique) {
    std::string text;
    // Points into the caller's list, which must not change during the call.
    std::vector<const std::string*> written;
    for (const std::string& element : list) {
        if (unique) {
            bool seen = false;
            for (const std::string* earlier : written) {
                if (*earlier == element) {
                    seen = true;
                    break;
                }
            }
            if (seen) {
                continue;
            }
        }
        // Tests the elements written, not the text, so a leading empty element still counts: ""
        // and "a" joined by ':' give ":a".
        if (!written.empty()) {
            text += separator;
        }
        text += element;
        written.push_back(&element);
    }
    return text;
}

}  // namespace pal
