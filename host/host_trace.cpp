#include "ruzuvud/host/host_trace.h"

#include <cstdarg>
#include <string>

#include "ruzuvud/host/pal.h"

namespace trace {

bool g_enabled = false;

void initialize() {
    if (g_enabled) {
        return;
    }
    std::string value;
    if (pal::getenv("COREHOST_TRACE", value) && pal::to_int(value) > 0) {
        g_enabled = true;
        info("%s", "CLR host tracing enabled");
    }
}

void info(const char* format, ...) {
    if (!g_enabled) {
        return;
    }
    va_list args;
    va_start(args, format);
    pal::out_vprintf(format, args);
    va_end(args);
}

void verbose(const char* format, ...) {
    if (!g_enabled) {
        return;
    }
    va_list args;
    va_start(args, format);
    pal::out_vprintf(format, args);
    va_end(args);
}

void warning(const char* format, ...) {
    if (!g_enabled) {
        return;
    }
    va_list args;
    va_start(args, format);
    pal::out_vprintf(format, args);
    va_end(args);
}

void error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    pal::err_vprintf(format, args);
    va_end(args);
}

void enable() {
    g_enabled = true;
}

void disable() {
    g_enabled = false;
}

bool is_enabled() {
    return g_enabled;
}

}  // namespace trace
