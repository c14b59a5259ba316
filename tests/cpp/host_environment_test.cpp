// The process-wide CLR host, driven against a stand-in wrapper library
// (fixtures/fake_coreclrwrap.c) that reports every call on standard output.
//
// The host exists once per process, so every scenario runs in a child
// process of its own (rzv_test::run_in_child) and reports what it saw as
// "@name=value" lines between the host's trace lines.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ruzuvud/clr_abi.h"
#include "ruzuvud/host/core_clr_init_exception.h"
#include "ruzuvud/host/host_environment.h"
#include "ruzuvud/host/host_trace.h"
#include "ruzuvud/host/pal.h"
#include "test_support.h"

namespace {

using rzv_test::ChildResult;
using rzv_test::run_in_child;
using rzv_test::TempDir;

const std::string k_fake = RZV_FAKE_WRAP_PATH;
const std::string k_fake_no_load = RZV_FAKE_WRAP_NO_LOAD_PATH;
const std::string k_wrap = "libquarel.embed.coreclrwrap.so";
const std::string k_wrap_debug = "libquarel.embed.coreclrwrap.debug.so";
const char k_netcore_var[] = "NETCORE_WRAPPER_NETCORE_DIR_quarel";
const char k_assembly_var[] = "NETCORE_WRAPPER_ASSEMBLY_DIR_quarel";
const std::string k_compat = "UseLatestBehaviorWhenTFMNotSpecified";

std::string exe_path() {
    return pal::get_entry_point_exe();
}

std::string exe_folder() {
    return pal::path_get_directory(exe_path());
}

// ---- child side ----------------------------------------------------------

void fact(const char* name, const std::string& value) {
    std::printf("@%s=%s\n", name, value.c_str());
    std::fflush(stdout);
}

void fact(const char* name, long value) {
    fact(name, std::to_string(value));
}

// A clean start for the child: no inherited trace state or variables.
void child_environment(bool trace_on) {
    trace::disable();
    for (const char* name : {"COREHOST_TRACE", k_netcore_var, k_assembly_var,
                             "FAKEWRAP_LOAD_RESULT", "FAKEWRAP_INIT_RESULT",
                             "FAKEWRAP_SHUTDOWN_RESULT"}) {
        ::unsetenv(name);
    }
    if (trace_on) {
        ::setenv("COREHOST_TRACE", "1", 1);
    }
}

// Registered before the host exists, so it runs after the host's destructor.
char g_wrap_at_exit[4096];
void report_wrap_loaded_at_exit() {
    void* handle = ::dlopen(g_wrap_at_exit, RTLD_NOW | RTLD_NOLOAD);
    fact("loaded_at_exit", handle != nullptr);
}

void report_host(const HostEnvironment& host) {
    fact("started", host.is_started());
    fact("domain", host.is_domain_ready());
    fact("first", host.is_first_load());
    fact("runtime", host.runtime_folder());
    fact("app", host.app_paths());
}

// Starts the host and reports the exception's kind and text on failure.
bool try_start(const char* prefix, bool debug, const char* key, const char* runtime_dir,
               const char* assembly_dir) {
    const std::string kind = std::string(prefix) + "_kind";
    const std::string what = std::string(prefix) + "_what";
    try {
        HostEnvironment::instance(debug, key, runtime_dir, assembly_dir);
        fact(kind.c_str(), "none");
        return true;
    } catch (const CoreClrInitException& e) {
        fact(kind.c_str(), "CoreClrInitException");
        fact(what.c_str(), e.what());
    } catch (const std::runtime_error& e) {
        fact(kind.c_str(), "runtime_error");
        fact(what.c_str(), e.what());
    } catch (const std::logic_error& e) {
        fact(kind.c_str(), "logic_error");
        fact(what.c_str(), e.what());
    }
    return false;
}

// ---- parent side ---------------------------------------------------------

std::map<std::string, std::string> facts(const std::string& out) {
    std::map<std::string, std::string> found;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos) {
            end = out.size();
        }
        const std::string line = out.substr(start, end - start);
        if (!line.empty() && line[0] == '@') {
            const std::size_t eq = line.find('=');
            found[line.substr(1, eq - 1)] = line.substr(eq + 1);
        }
        start = end + 1;
    }
    return found;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++n;
    }
    return n;
}

// Trace lines end with "\r\n"; the stand-in's and the facts with "\n".
std::string tr(const std::string& line) {
    return line + "\r\n";
}

std::string nl(const std::string& line) {
    return line + "\n";
}

std::string fake_initialize_line(const std::string& app) {
    return nl("fakewrap: initialize exe=" + exe_path() +
              " name=QuarelCLRHostDomain count=5 [TRUSTED_PLATFORM_ASSEMBLIES=] [APP_PATHS=" +
              app + "] [APP_NI_PATHS=" + app + "] [NATIVE_DLL_SEARCH_DIRECTORIES=" + app +
              "] [AppDomainCompatSwitch=" + k_compat + "]");
}

void expect_clean_exit(const ChildResult& r) {
    EXPECT_EQ(r.exit_code, 0) << "stdout:\n" << r.out << "\nstderr:\n" << r.err;
    EXPECT_EQ(r.err, "");
}

// ---- scenarios -----------------------------------------------------------

TEST(HostEnvironment, FirstUserLoadsTheRuntimeCreatesTheDomainAndShutsDownAtExit) {
    TempDir tree;
    tree.copy(k_fake, "rt/netcore6.0/" + k_wrap);
    tree.copy(k_fake, "rt/netcore8.0/" + k_wrap);
    tree.mkdir("asm/a");
    const std::string rt = tree / "rt/netcore8.0";
    const std::string app = tree / "asm/a" + ":" + rt;

    const ChildResult r = run_in_child([&] {
        child_environment(true);
        ::setenv(k_netcore_var, (tree / "rt").c_str(), 1);
        ::setenv(k_assembly_var, (tree / "asm").c_str(), 1);
        ::setenv("FAKEWRAP_SHUTDOWN_RESULT", "7", 1);
        std::snprintf(g_wrap_at_exit, sizeof(g_wrap_at_exit), "%s/%s", rt.c_str(), k_wrap.c_str());
        std::atexit(&report_wrap_loaded_at_exit);
        HostEnvironment& host = HostEnvironment::instance(false, "quarel", nullptr, nullptr);
        report_host(host);
        fact("same", &HostEnvironment::instance() == &host);

        void* delegate = nullptr;
        fact("answer_rc", host.try_create_delegate("Asm", "Ns.Type", "Answer", &delegate));
        fact("answer", delegate != nullptr ? reinterpret_cast<int (*)()>(delegate)() : -1);
        fact("other_rc", host.try_create_delegate("Asm", "Ns.Type", "Other", &delegate));

        // A later start request runs nothing again, whatever it asks for.
        HostEnvironment& again = HostEnvironment::instance(true, "other", "/nowhere", "/nowhere");
        fact("again_same", &again == &host);
        fact("again_runtime", again.runtime_folder());
        return 0;
    });
    expect_clean_exit(r);
    const std::string expected =
        tr("CLR host tracing enabled") + tr("Initializing .NET Core host...") +
        tr("NETCORE_DIR: '" + rt + "'") + tr("PRODUCT_ASSEMBLY_DIR: '" + app + "'") +
        tr("Loading: '" + rt + "/" + k_wrap + "'") + tr("Try get module...") +
        tr("No existed module...") + tr("wrap dll loaded") +
        tr("Loading2: '" + rt + "/libcoreclr.so'") + nl("fakewrap: load " + rt + "/libcoreclr.so") +
        tr(".NET Core host ready.") + tr("Creating default AppDomain...") +
        tr("APP_PATH: '" + app + "'") + tr("APP_NI_PATHS: '" + app + "'") +
        tr("NATIVE_DLL_SEARCH_DIRECTORIES: '" + app + "'") +
        tr("HOST_EXE_PATH: '" + exe_path() + "'") + fake_initialize_line(app) +
        tr("Default AppDomain ready.") +
        nl("@started=1") + nl("@domain=1") + nl("@first=1") + nl("@runtime=" + rt) +
        nl("@app=" + app) + nl("@same=1") +
        nl("fakewrap: create_delegate Asm|Ns.Type|Answer") + nl("@answer_rc=0") +
        nl("@answer=42") + nl("fakewrap: create_delegate Asm|Ns.Type|Other") +
        nl("@other_rc=-5") + nl("@again_same=1") + nl("@again_runtime=" + rt) +
        tr("Shutdowning .NET Core host...") + nl("fakewrap: shutdown") +
        tr(".NET Core host is down: 7") +
        // The wrapper library outlives the host: it is never unloaded.
        nl("@loaded_at_exit=1");
    EXPECT_EQ(r.out, expected);
}

TEST(HostEnvironment, WithoutTracingNothingOfTheHostIsWritten) {
    TempDir tree;
    tree.copy(k_fake, "rt/" + k_wrap);
    const ChildResult r = run_in_child([&] {
        child_environment(false);
        HostEnvironment& host =
            HostEnvironment::instance(false, "quarel", (tree / "rt").c_str(), nullptr);
        fact("started", host.is_started());
        return 0;
    });
    expect_clean_exit(r);
    EXPECT_EQ(r.out, nl("fakewrap: load " + tree / "rt/libcoreclr.so") +
                         fake_initialize_line(exe_folder() + ":" + tree / "rt") +
                         nl("@started=1") + nl("fakewrap: shutdown"));
}

// The user that finds the wrapper library already loaded (by a sibling
// module) neither loads the runtime nor creates the domain nor shuts down.
void run_later_user(const std::string& library, bool sibling_created_domain) {
    TempDir tree;
    const std::string rt = tree / "rt";
    const std::string wrap = tree.copy(library, "rt/" + k_wrap);
    tree.mkdir("asm");
    const std::string app = tree / "asm" + ":" + rt;

    const ChildResult r = run_in_child([&] {
        child_environment(true);
        void* sibling = ::dlopen(wrap.c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (sibling == nullptr) {
            return 2;
        }
        if (sibling_created_domain) {
            auto init = reinterpret_cast<coreclr_wrap_initialize_fn>(
                ::dlsym(sibling, "coreclr_wrap_initialize"));
            init("sibling", "SiblingDomain", 0, nullptr, nullptr);
        }
        fact("sibling", 1);
        HostEnvironment& host =
            HostEnvironment::instance(false, "quarel", rt.c_str(), (tree / "asm").c_str());
        report_host(host);
        void* delegate = nullptr;
        fact("answer_rc", host.try_create_delegate("A", "T", "Answer", &delegate));
        return 0;
    });
    expect_clean_exit(r);
    const std::string sibling_line =
        sibling_created_domain
            ? nl("fakewrap: initialize exe=sibling name=SiblingDomain count=0")
            : std::string();
    const std::string expected =
        sibling_line + nl("@sibling=1") + tr("CLR host tracing enabled") +
        tr("Initializing .NET Core host...") + tr("NETCORE_DIR: '" + rt + "'") +
        tr("PRODUCT_ASSEMBLY_DIR: '" + app + "'") + tr("Loading: '" + rt + "/" + k_wrap + "'") +
        tr("Try get module...") + tr("Using existed module...") + tr("wrap dll loaded") +
        tr(".NET Core host ready.") + nl("fakewrap: is_domain_initialized") +
        nl("@started=1") + nl(std::string("@domain=") + (sibling_created_domain ? "1" : "0")) +
        nl("@first=0") + nl("@runtime=" + rt) + nl("@app=" + app) +
        nl("fakewrap: create_delegate A|T|Answer") + nl("@answer_rc=0");
    EXPECT_EQ(r.out, expected);
}

TEST(HostEnvironment, LaterUserAdoptsTheDomainOfTheFirstUser) {
    run_later_user(k_fake, true);
}

TEST(HostEnvironment, LaterUserFollowsTheDomainStateAndNeedsNoRuntimeLoader) {
    // This library has no coreclr_wrap_load, which only a first user resolves.
    run_later_user(k_fake_no_load, false);
}

TEST(HostEnvironment, DebugLoadsTheDebugLibraryFromTheFolderThatHoldsTheReleaseOne) {
    TempDir tree;
    tree.copy(k_fake, "rt/netcore10.0/" + k_wrap_debug);
    tree.copy(k_fake, "rt/netcore8.0/" + k_wrap);
    tree.copy(k_fake, "rt/netcore8.0/" + k_wrap_debug);
    tree.mkdir("asm/a/debug");
    tree.mkdir("asm/b");
    const std::string rt = tree / "rt/netcore8.0";

    const ChildResult r = run_in_child([&] {
        child_environment(true);
        ::setenv(k_netcore_var, (tree / "rt").c_str(), 1);
        ::setenv(k_assembly_var, (tree / "asm").c_str(), 1);
        HostEnvironment& host = HostEnvironment::instance(true, "quarel", nullptr, nullptr);
        report_host(host);
        fact("debug", host.is_debug());
        fact("name", host.get_libcoreclr_wrap_name());
        return 0;
    });
    expect_clean_exit(r);
    const auto f = facts(r.out);
    EXPECT_EQ(f.at("started"), "1");
    EXPECT_EQ(f.at("runtime"), rt);
    EXPECT_EQ(f.at("app"), tree / "asm/a/debug" + ":" + rt);
    EXPECT_EQ(f.at("name"), k_wrap_debug);
    EXPECT_EQ(count(r.out, tr("Loading: '" + rt + "/" + k_wrap_debug + "'")), 1u) << r.out;
}

TEST(HostEnvironment, StartThatFailedBeforeTheLibraryWasLoadedRunsAgain) {
    TempDir tree;
    const std::string rt = tree.mkdir("rt");

    const ChildResult r = run_in_child([&] {
        child_environment(true);
        try_start("first", false, "quarel", rt.c_str(), nullptr);
        fact("first_started", HostEnvironment::instance().is_started());
        void* delegate = &delegate;
        fact("first_rc",
             HostEnvironment::instance().try_create_delegate("A", "T", "Answer", &delegate));
        fact("delegate_untouched", delegate == &delegate);

        tree.copy(k_fake, "rt/" + k_wrap);
        try_start("second", false, "quarel", rt.c_str(), nullptr);
        report_host(HostEnvironment::instance());
        return 0;
    });
    expect_clean_exit(r);
    const auto f = facts(r.out);
    EXPECT_EQ(f.at("first_kind"), "runtime_error");
    EXPECT_EQ(f.at("first_what"),
              "DynamicLibrary::load: Runtime file not loadable (missing): '" + rt + "/" + k_wrap +
                  "'");
    EXPECT_EQ(f.at("first_started"), "0");
    EXPECT_EQ(f.at("first_rc"), std::to_string(HostEnvironment::not_started_code));
    EXPECT_EQ(f.at("delegate_untouched"), "1");
    EXPECT_EQ(f.at("second_kind"), "none");
    EXPECT_EQ(f.at("started"), "1");
    EXPECT_EQ(f.at("domain"), "1");
    EXPECT_EQ(f.at("first"), "1");
    // Tracing is set up once; the whole start ran twice.
    EXPECT_EQ(count(r.out, "CLR host tracing enabled"), 1u);
    EXPECT_EQ(count(r.out, tr("Initializing .NET Core host...")), 2u);
    EXPECT_EQ(count(r.out, tr("No module...") + tr("No: '" + rt + "/" + k_wrap + "'")), 1u);
    EXPECT_EQ(count(r.out, "fakewrap: create_delegate"), 0u);
    EXPECT_EQ(count(r.out, "fakewrap: shutdown"), 1u);
}

struct FinalFailure {
    const char* label;
    const char* library;  // "fake" or "no_load"
    const char* variable;
    const char* value;
    const char* kind;
    bool domain_attempted;
};

// Once the wrapper library is loaded, a failed start is final: later start
// requests throw std::runtime_error with the first text and run nothing.
TEST(HostEnvironment, StartThatFailedAfterTheLibraryWasLoadedFailsForGood) {
    const FinalFailure cases[] = {
        {"domain", "fake", "FAKEWRAP_INIT_RESULT", "-2147024894", "CoreClrInitException", true},
        {"runtime", "fake", "FAKEWRAP_LOAD_RESULT", "0", "runtime_error", false},
        {"symbol", "no_load", nullptr, nullptr, "runtime_error", false},
    };
    for (const FinalFailure& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir tree;
        const std::string rt = tree / "rt";
        tree.copy(std::string(c.library) == "fake" ? k_fake : k_fake_no_load, "rt/" + k_wrap);
        const std::string app = exe_folder() + ":" + rt;

        const ChildResult r = run_in_child([&] {
            child_environment(true);
            if (c.variable != nullptr) {
                ::setenv(c.variable, c.value, 1);
            }
            try_start("first", false, "quarel", rt.c_str(), nullptr);
            fact("second_call", 1);
            try_start("second", false, "quarel", rt.c_str(), nullptr);
            try_start("third", true, "other", nullptr, nullptr);
            HostEnvironment& host = HostEnvironment::instance();
            void* delegate = nullptr;
            fact("rc", host.try_create_delegate("A", "T", "Answer", &delegate));
            report_host(host);
            return 0;
        });
        expect_clean_exit(r);
        const auto f = facts(r.out);
        std::string text;
        if (std::string(c.label) == "domain") {
            text = "coreclr_initialize failed (0x80070002) [<APP_DOMAIN_NAME>='QuarelCLRHostDomain',"
                   "<HOST_EXE_PATH>='" + exe_path() + "',<TRUSTED_PLATFORM_ASSEMBLIES>='',"
                   "<APP_PATHS>='" + app + "',<APP_NI_PATHS>='" + app +
                   "',<NATIVE_DLL_SEARCH_DIRECTORIES>='" + app +
                   "',<AppDomainCompatSwitch>='" + k_compat + "']";
        } else if (std::string(c.label) == "runtime") {
            text = "init coreclr wap";
        } else {
            text = "No such symbol: coreclr_wrap_load";
        }
        EXPECT_EQ(f.at("first_kind"), c.kind);
        EXPECT_EQ(f.at("first_what"), text);
        EXPECT_EQ(f.at("second_kind"), "runtime_error");
        EXPECT_EQ(f.at("second_what"), text);
        EXPECT_EQ(f.at("third_kind"), "runtime_error");
        EXPECT_EQ(f.at("third_what"), text);
        EXPECT_EQ(f.at("rc"), std::to_string(HostEnvironment::not_started_code));
        EXPECT_EQ(f.at("started"), "0");
        EXPECT_EQ(f.at("domain"), "0");
        EXPECT_EQ(f.at("runtime"), rt);

        // After the first failure nothing ran: no trace line, no call.
        const std::size_t after = r.out.find("@second_call=1");
        ASSERT_NE(after, std::string::npos);
        EXPECT_EQ(r.out.find("\r\n", after), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("fakewrap:", after), std::string::npos) << r.out;
        EXPECT_EQ(count(r.out, "fakewrap: initialize"), c.domain_attempted ? 1u : 0u);
        EXPECT_EQ(count(r.out, "fakewrap: shutdown"), 0u);
    }
}

TEST(HostEnvironment, InstanceWithoutArgumentsBeforeAnyStartHandsOutNothing) {
    TempDir tree;
    tree.copy(k_fake, "rt/" + k_wrap);
    const ChildResult r = run_in_child([&] {
        child_environment(true);
        HostEnvironment& host = HostEnvironment::instance();
        fact("started", host.is_started());
        fact("domain", host.is_domain_ready());
        void* delegate = nullptr;
        fact("rc", host.try_create_delegate("A", "T", "Answer", &delegate));
        fact("delegate_null", delegate == nullptr);
        fact("shutdown", host.try_shutdown_default_app_domain());
        // It does not stand in the way of the real start.
        HostEnvironment& started =
            HostEnvironment::instance(false, "quarel", (tree / "rt").c_str(), nullptr);
        fact("same", &started == &host);
        fact("started_after", started.is_started());
        return 0;
    });
    expect_clean_exit(r);
    const auto f = facts(r.out);
    EXPECT_EQ(f.at("started"), "0");
    EXPECT_EQ(f.at("domain"), "0");
    EXPECT_EQ(f.at("rc"), "-1");
    EXPECT_EQ(f.at("delegate_null"), "1");
    EXPECT_EQ(f.at("shutdown"), "-1");
    EXPECT_EQ(f.at("same"), "1");
    EXPECT_EQ(f.at("started_after"), "1");
    EXPECT_EQ(r.out.find("@started=0"), 0u) << "nothing runs before the first start request";
}

struct FolderCase {
    const char* label;
    const char* key;
    std::optional<std::string> netcore_dir;   // relative to the tree; "" stays empty
    std::optional<std::string> assembly_dir;  // likewise
    std::string runtime;                      // "<exe>" or relative to the tree
    std::string app;                          // ":"-list of the same forms
};

std::string resolve_case_path(const TempDir& tree, const std::string& item) {
    if (item == "<exe>") {
        return exe_folder();
    }
    return tree / item;
}

std::string resolve_case_list(const TempDir& tree, const std::string& list) {
    std::string text;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = list.find(':', start);
        if (!text.empty()) {
            text += ':';
        }
        text += resolve_case_path(tree, list.substr(start, end - start));
        if (end == std::string::npos) {
            return text;
        }
        start = end + 1;
    }
}

TEST(HostEnvironment, RuntimeAndApplicationFoldersFromTheEnvironment) {
    const FolderCase cases[] = {
        {"no variables", "quarel", std::nullopt, std::nullopt, "<exe>", "<exe>"},
        {"empty variables", "quarel", std::string(""), std::string(""), "<exe>", "<exe>"},
        {"no qualifying runtime folder", "quarel", std::string("bare"), std::nullopt, "<exe>",
         "<exe>"},
        {"runtime root, no assembly root", "quarel", std::string("rt"), std::nullopt,
         "rt/netcore8.0", "<exe>:rt/netcore8.0"},
        {"assembly root without sub-folders", "quarel", std::string("rt"),
         std::string("emptyasm"), "rt/netcore8.0", "rt/netcore8.0"},
        {"assembly root listing the runtime folder", "quarel", std::string("rt"),
         std::string("rt"), "rt/netcore8.0", "rt/netcore8.0"},
        {"assembly root with canvaslib", "quarel", std::string("rt"), std::string("asm"),
         "rt/netcore8.0", "asm/a:asm/canvaslib:rt/netcore8.0"},
        {"variables of another family", "other", std::string("rt"), std::string("asm"), "<exe>",
         "<exe>"},
    };
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir tree;
        tree.copy(k_fake, "rt/netcore8.0/" + k_wrap);
        tree.touch("bare/netcore9/" + k_wrap);
        tree.mkdir("bare/netcore8.0");
        tree.mkdir("emptyasm");
        tree.mkdir("asm/canvaslib");
        tree.mkdir("asm/a");

        const ChildResult r = run_in_child([&] {
            child_environment(false);
            if (c.netcore_dir) {
                const std::string value = c.netcore_dir->empty() ? "" : tree / *c.netcore_dir;
                ::setenv(k_netcore_var, value.c_str(), 1);
            }
            if (c.assembly_dir) {
                const std::string value =
                    c.assembly_dir->empty() ? "" : tree / *c.assembly_dir;
                ::setenv(k_assembly_var, value.c_str(), 1);
            }
            try_start("start", false, c.key, nullptr, nullptr);
            report_host(HostEnvironment::instance());
            return 0;
        });
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        const auto f = facts(r.out);
        EXPECT_EQ(f.at("runtime"), resolve_case_path(tree, c.runtime));
        EXPECT_EQ(f.at("app"), resolve_case_list(tree, c.app));
    }
}

TEST(HostEnvironment, CompleteAppFoldersAppendsTheRuntimeFolderOnce) {
    std::vector<std::string> folders = {"/x", "/y", "/x"};
    HostEnvironment::complete_app_folders(folders, "/rt");
    EXPECT_EQ(folders, (std::vector<std::string>{"/x", "/y", "/x", "/rt"}));
    HostEnvironment::complete_app_folders(folders, "/y");
    EXPECT_EQ(folders, (std::vector<std::string>{"/x", "/y", "/x", "/rt"}));
    // Compared as text: a trailing "/" makes another folder.
    HostEnvironment::complete_app_folders(folders, "/rt/");
    EXPECT_EQ(folders, (std::vector<std::string>{"/x", "/y", "/x", "/rt", "/rt/"}));
    std::vector<std::string> empty;
    HostEnvironment::complete_app_folders(empty, "");
    EXPECT_EQ(empty, std::vector<std::string>{""});
}

}  // namespace
