// Platform-neutral start-up pieces: directories, the lock path text and the
// large-stack thread (POSIX threads, as on every target we build for).
#include "main/startup.h"

#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>

namespace kestrova::app {

std::filesystem::path instance_dir() {
    std::filesystem::path base;
    if (const char* appdata = std::getenv("APPDATA")) {
        base = appdata;
    } else {
        std::error_code ec;
        base = std::filesystem::temp_directory_path(ec);
        if (ec) base = "/tmp";
    }
    std::filesystem::path dir = base / kInstanceDirName;
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    return dir;
}

void enter_working_directory() {
    std::error_code ec;
    std::filesystem::current_path(instance_dir(), ec);
    if (!ec) return;
    if (const char* home = std::getenv("HOME")) {
        std::filesystem::current_path(home, ec);  // a failure here is ignored too
    }
}

std::string instance_lock_path() {
    return to_valid_utf8((instance_dir() / kInstanceLockName).string());
}

std::string to_valid_utf8(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (b0 < 0x80) {
            length = 1;
        } else if (b0 >= 0xC2 && b0 <= 0xDF) {
            length = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            length = 3;
            if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
            if (b0 == 0xED) hi = 0x9F;  // no surrogates
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            length = 4;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
        }
        if (length == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        // Take the longest well-formed prefix; a broken sequence becomes one
        // U+FFFD and decoding resumes at the byte that broke it.
        std::size_t good = 1;
        while (good < length && i + good < bytes.size()) {
            const auto b = static_cast<unsigned char>(bytes[i + good]);
            const unsigned char low = good == 1 ? lo : 0x80;
            const unsigned char high = good == 1 ? hi : 0xBF;
            if (b < low || b > high) break;
            ++good;
        }
        if (good == length) {
            out.append(bytes.substr(i, length));
        } else {
            out += kReplacement;
        }
        i += good;
    }
    return out;
}

namespace {

struct LargeStackJob {
    const std::function<void()>* work;
    std::string failure;
    bool failed = false;
};

void* large_stack_main(void* arg) {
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
    return nullptr;
}

}  // namespace

LargeStackOutcome run_on_large_stack(const std::function<void()>& work, std::string& failure) {
    constexpr std::size_t kStackBytes = 8u * 1024u * 1024u;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return LargeStackOutcome::no_thread;
    LargeStackJob job{&work, {}, false};
    pthread_t thread;
    const bool created = pthread_attr_setstacksize(&attr, kStackBytes) == 0 &&
                         pthread_create(&thread, &attr, large_stack_main, &job) == 0;
    pthread_attr_destroy(&attr);
    if (!created) return LargeStackOutcome::no_thread;
    pthread_join(thread, nullptr);
    if (job.failed) {
        failure = job.failure;
        return LargeStackOutcome::failed;
    }
    return LargeStackOutcome::finished;
}

}  // namespace kestrova::app
