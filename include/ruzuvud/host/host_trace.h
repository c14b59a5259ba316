// Host tracing.  When the environment variable COREHOST_TRACE holds an
// integer greater than 0, trace::initialize switches tracing on for the
// rest of the process; info, verbose and warning lines then go to the C
// library's standard output, each ended with "\r\n".  Error lines go to
// standard error whether tracing is on or not.
#ifndef RUZUVUD_HOST_HOST_TRACE_H
#define RUZUVUD_HOST_HOST_TRACE_H

namespace trace {

extern bool g_enabled;

// Reads COREHOST_TRACE once tracing is off; turns it on (and writes the
// line "CLR host tracing enabled") for a value greater than 0.  Does
// nothing when tracing is already on.
void initialize();

void info(const char* format, ...) __attribute__((format(printf, 1, 2)));
void verbose(const char* format, ...) __attribute__((format(printf, 1, 2)));
void warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void error(const char* format, ...) __attribute__((format(printf, 1, 2)));

void enable();
void disable();
bool is_enabled();

}  // namespace trace

#endif  // RUZUVUD_HOST_HOST_TRACE_H
