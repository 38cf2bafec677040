// Start-up pieces on Windows: the instance directory under %APPDATA%, the
// working directory and the large-stack thread.
#include <io.h>
#include <process.h>

#include <cstdlib>
#include <exception>
#include <system_error>

#include "common/win32.h"
#include "main/startup.h"

namespace kestrova::app {
namespace {

std::wstring environment_value(const wchar_t* name) {
    const DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return {};
    std::wstring value(n, L'\0');
    const DWORD got = ::GetEnvironmentVariableW(name, value.data(), n);
    value.resize(got < n ? got : 0);
    return value;
}

bool environment_has(const wchar_t* name) {
    return ::GetEnvironmentVariableW(name, nullptr, 0) != 0 ||
           ::GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

}  // namespace

void close_descriptor(int fd) { ::_close(fd); }

std::filesystem::path instance_dir() {
    std::filesystem::path base;
    if (environment_has(L"APPDATA")) {
        base = environment_value(L"APPDATA");
    } else {
        wchar_t temp[MAX_PATH + 1];
        const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
        if (n == 0 || n > MAX_PATH) return {};
        base = std::wstring(temp, n);
    }
    std::filesystem::path dir = base / kInstanceDirName;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);  // a failure is ignored
    return dir;
}

std::string path_text(const std::filesystem::path& path) { return win32::narrow(path.native()); }

bool is_own_directory(const std::filesystem::path& dir) {
    if (dir.empty()) return false;
    const DWORD attributes = ::GetFileAttributesW(dir.c_str());
    // A junction or link planted where the directory should be is not entered.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

void enter_working_directory() {
    const std::filesystem::path dir = instance_dir();
    if (is_own_directory(dir) && ::SetCurrentDirectoryW(dir.c_str())) return;
    if (environment_has(L"HOME")) {
        ::SetCurrentDirectoryW(environment_value(L"HOME").c_str());  // a failure is ignored too
    }
}

GuardScope guard_scope_from_environment() {
    // The mutex's "Local\" namespace is the login session's already.
    return {};
}

namespace {

struct LargeStackJob {
    const std::function<void()>* work;
    std::string failure;
    bool failed = false;
};

unsigned __stdcall large_stack_main(void* arg) {
    auto* job = static_cast<LargeStackJob*>(arg);
    try {
        (*job->work)();
    } catch (const std::exception& e) {
        job->failed = true;
        job->failure = e.what();
    } catch (...) {
        job->failed = true;
        job->failure = "unknown error";
    }
    return 0;
}

}  // namespace

LargeStackOutcome run_on_large_stack(const std::function<void()>& work, std::string& failure) {
    constexpr unsigned kStackBytes = 8u * 1024u * 1024u;
    LargeStackJob job{&work, {}, false};
    // _beginthreadex rather than CreateThread: the C runtime is set up for
    // the thread. The size is the stack's reservation.
    const auto raw = ::_beginthreadex(nullptr, kStackBytes, large_stack_main, &job,
                                      STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (raw == 0) return LargeStackOutcome::no_thread;
    win32::UniqueHandle thread(reinterpret_cast<HANDLE>(raw));
    ::WaitForSingleObject(thread.get(), INFINITE);
    if (job.failed) {
        failure = job.failure;
        return LargeStackOutcome::failed;
    }
    return LargeStackOutcome::finished;
}

}  // namespace kestrova::app
