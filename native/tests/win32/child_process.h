// Child processes for the Windows platform tests: start a program with a
// command line, read its standard output line by line with a time limit,
// wait for its exit. Win32 only (the tests run under Wine).
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace kestrova::test {

// UTF-8 to UTF-16 (the tests' texts are ASCII or valid UTF-8).
inline std::wstring wide(const std::string& text) {
    std::wstring out(text.size() + 1, L'\0');
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(),
                                        static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<std::size_t>(n - 1) : 0);
    return out;
}

class Child {
  public:
    // Starts `command_line` (program quoted as needed) with its standard
    // output and error on a pipe; the child inherits this environment.
    explicit Child(const std::string& command_line) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE read_end = nullptr, write_end = nullptr;
        if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) return;
        ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
        HANDLE input_read = nullptr;
        if (!::CreatePipe(&input_read, &input_, &inherit, 0)) return;
        ::SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = input_read;
        startup.hStdOutput = write_end;
        startup.hStdError = write_end;
        std::wstring line = wide(command_line);
        PROCESS_INFORMATION info{};
        const BOOL started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0,
                                              nullptr, nullptr, &startup, &info);
        ::CloseHandle(write_end);
        ::CloseHandle(input_read);
        if (!started) {
            ::CloseHandle(read_end);
            return;
        }
        ::CloseHandle(info.hThread);
        process_ = info.hProcess;
        pid_ = info.dwProcessId;
        auto shared = shared_;
        reader_ = std::thread([shared, read_end] {
            char buffer[512];
            DWORD n = 0;
            std::string partial;
            while (::ReadFile(read_end, buffer, sizeof buffer, &n, nullptr) && n > 0) {
                std::lock_guard lock(shared->mutex);
                shared->all.append(buffer, n);
                partial.append(buffer, n);
                for (auto end = partial.find('\n'); end != std::string::npos; end = partial.find('\n')) {
                    std::string text = partial.substr(0, end);
                    if (!text.empty() && text.back() == '\r') text.pop_back();
                    shared->lines.push_back(std::move(text));
                    partial.erase(0, end + 1);
                }
                shared->changed.notify_all();
            }
            ::CloseHandle(read_end);
            std::lock_guard lock(shared->mutex);
            shared->closed = true;
            shared->changed.notify_all();
        });
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        close_input();
        if (process_ != nullptr) {
            if (::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) ::TerminateProcess(process_, 9);
            ::WaitForSingleObject(process_, 5000);
            ::CloseHandle(process_);
        }
        if (reader_.joinable()) reader_.join();
    }

    bool started() const { return process_ != nullptr; }
    // Ends the child's standard input (it reads its end).
    void close_input() {
        if (input_ != nullptr) ::CloseHandle(input_);
        input_ = nullptr;
    }
    DWORD pid() const { return pid_; }

    // The next line of output, or nothing when none came within `limit`.
    std::optional<std::string> next_line(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(shared_->mutex);
        shared_->changed.wait_for(lock, limit, [&] { return !shared_->lines.empty() || shared_->closed; });
        if (shared_->lines.empty()) return std::nullopt;
        std::string line = std::move(shared_->lines.front());
        shared_->lines.pop_front();
        return line;
    }

    // Waits for the exit (and the end of its output); the exit code, or
    // nothing when it did not end within `limit`.
    std::optional<DWORD> wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        if (process_ == nullptr) return std::nullopt;
        if (::WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD code = 0;
        ::GetExitCodeProcess(process_, &code);
        if (reader_.joinable()) reader_.join();
        return code;
    }

    // Everything the child wrote so far.
    std::string output() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->all;
    }

  private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::string> lines;
        std::string all;
        bool closed = false;
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    HANDLE process_ = nullptr;
    HANDLE input_ = nullptr;
    DWORD pid_ = 0;
    std::thread reader_;
};

// Polls `condition` until it holds or `limit` passes: the processes and
// windows under test run on their own, there is no clock to move.
template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

// Sets (or, with nothing, removes) a variable of this process's environment,
// which children inherit; restores the earlier value when it goes.
class ScopedEnv {
  public:
    ScopedEnv(const wchar_t* name, std::optional<std::wstring> value) : name_(name) {
        const DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
        if (n != 0) {
            std::wstring old(n, L'\0');
            old.resize(::GetEnvironmentVariableW(name, old.data(), n));
            old_ = old;
        }
        ::SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() { ::SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }

  private:
    std::wstring name_;
    std::optional<std::wstring> old_;
};

// A fresh directory under the system's temporary directory, removed with
// its contents when it goes.
class TempDir {
  public:
    TempDir() {
        wchar_t base[MAX_PATH + 1];
        ::GetTempPathW(MAX_PATH + 1, base);
        static int counter = 0;
        path_ = std::wstring(base) + L"kestrova-test-" + std::to_wstring(::GetCurrentProcessId()) +
                L"-" + std::to_wstring(++counter);
        ::CreateDirectoryW(path_.c_str(), nullptr);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::wstring from = path_ + L'\0';
        SHFILEOPSTRUCTW op{};
        op.wFunc = FO_DELETE;
        op.pFrom = from.c_str();
        op.fFlags = FOF_NO_UI;
        ::SHFileOperationW(&op);
    }
    const std::wstring& path() const { return path_; }

  private:
    std::wstring path_;
};

}  // namespace kestrova::test
