// Helpers shared by the host unit tests: temporary folder trees, scoped
// environment variables, capture of the process's standard output and
// error, and running code in a child process.
#ifndef RZV_TESTS_CPP_TEST_SUPPORT_H
#define RZV_TESTS_CPP_TEST_SUPPORT_H

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace rzv_test {

namespace fs = std::filesystem;

// A fresh folder below the system's temporary folder, removed with all its
// content at the end of the scope.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "rzv_host_test_XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        m_path = buffer.data();
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& relative) const { return m_path + "/" + relative; }

    // Creates the folder (and its parents) below the temporary folder.
    std::string mkdir(const std::string& relative) const {
        const std::string full = *this / relative;
        fs::create_directories(full);
        return full;
    }
    // Creates a small file (and its folders) below the temporary folder.
    std::string touch(const std::string& relative) const {
        const std::string full = *this / relative;
        fs::create_directories(fs::path(full).parent_path());
        std::ofstream(full) << "x";
        return full;
    }
    // Copies a file to the relative path (creating its folders).
    std::string copy(const std::string& source, const std::string& relative) const {
        const std::string full = *this / relative;
        fs::create_directories(fs::path(full).parent_path());
        fs::copy_file(source, full, fs::copy_options::overwrite_existing);
        return full;
    }

private:
    std::string m_path;
};

// Sets (or, with nullopt, unsets) an environment variable for the scope and
// restores the earlier state afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
        if (const char* old = std::getenv(name)) {
            m_old = std::string(old);
        }
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (m_old) {
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        } else {
            ::unsetenv(m_name.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Redirects a file descriptor (1 or 2) into a temporary file until
// finish(), which returns everything written meanwhile.  The C library's
// streams are flushed on both ends.
class FdCapture {
public:
    explicit FdCapture(int fd) : m_fd(fd) {
        std::fflush(nullptr);
        m_file = m_dir / "captured";
        const int target = ::open(m_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        m_saved = ::dup(m_fd);
        ::dup2(target, m_fd);
        ::close(target);
    }
    ~FdCapture() { finish(); }
    FdCapture(const FdCapture&) = delete;
    FdCapture& operator=(const FdCapture&) = delete;

    std::string finish() {
        if (m_saved >= 0) {
            std::fflush(nullptr);
            ::dup2(m_saved, m_fd);
            ::close(m_saved);
            m_saved = -1;
            m_text = read_file(m_file);
        }
        return m_text;
    }

private:
    TempDir m_dir;
    int m_fd;
    int m_saved = -1;
    std::string m_file;
    std::string m_text;
};

struct ChildResult {
    int exit_code = -1;  // 128 + signal number when the child was killed
    std::string out;
    std::string err;
};

// Runs `body` in a forked child whose standard output and error go to
// files, and ends the child with std::exit(body's result), so that the
// process's static objects are destroyed as at a normal exit.  Lets each
// test see the process-wide CLR host from its very first use.  An
// exception that escapes `body` is written to standard error (exit 99).
inline ChildResult run_in_child(const std::function<int()>& body) {
    TempDir dir;
    const std::string out_file = dir / "out";
    const std::string err_file = dir / "err";
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::close(out);
        ::close(err);
        int code = 99;
        try {
            code = body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "uncaught exception: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "uncaught exception\n");
        }
        std::fflush(nullptr);
        std::exit(code);
    }
    ChildResult result;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid) {
        if (WIFEXITED(status)) {
            result.exit_code = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result.exit_code = 128 + WTERMSIG(status);
        }
    }
    result.out = read_file(out_file);
    result.err = read_file(err_file);
    return result;
}

}  // namespace rzv_test

#endif  // RZV_TESTS_CPP_TEST_SUPPORT_H
