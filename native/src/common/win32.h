// Win32 helpers shared by the *_win32.cpp files (and only by them): one small
// owner per kind of handle, the error text of a failed call, and UTF-8 /
// UTF-16 conversion at the edge. Nothing outside platform files includes
// this header.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kestrova::win32 {

// "<call> failed with error code <code>", the form every failed Win32 call
// is reported in (log lines and command errors alike).
inline std::string call_error(std::string_view call, unsigned long code) {
    return std::string(call) + " failed with error code " + std::to_string(code);
}
// The same with GetLastError() of the calling thread.
inline std::string last_error(std::string_view call) { return call_error(call, ::GetLastError()); }

// Owner of one handle: Close is the matching release call. Both the null
// value and INVALID_HANDLE_VALUE count as empty (no other kind of handle
// ever has the value -1).
template <typename H, auto Close>
class Owned {
  public:
    Owned() = default;
    explicit Owned(H h) : h_(h) {}
    Owned(Owned&& other) noexcept : h_(other.release()) {}
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { reset(); }

    static bool is_empty(H h) {
        if constexpr (std::is_pointer_v<H>) {
            return h == nullptr || reinterpret_cast<HANDLE>(h) == INVALID_HANDLE_VALUE;
        } else {
            return h == H{};
        }
    }
    explicit operator bool() const { return !is_empty(h_); }
    H get() const { return h_; }
    H release() { return std::exchange(h_, H{}); }
    void reset(H h = H{}) {
        if (!is_empty(h_)) Close(h_);
        h_ = h;
    }
    // For out-parameters: releases what is held first.
    H* put() {
        reset();
        return &h_;
    }

  private:
    H h_{};
};

inline void close_handle(HANDLE h) { ::CloseHandle(h); }
inline void close_key(HKEY k) { ::RegCloseKey(k); }
inline void delete_dc(HDC dc) { ::DeleteDC(dc); }
inline void delete_object(HGDIOBJ o) { ::DeleteObject(o); }
inline void local_free(void* p) { ::LocalFree(p); }
inline void destroy_window(HWND w) { ::DestroyWindow(w); }

using UniqueHandle = Owned<HANDLE, close_handle>;
using UniqueKey = Owned<HKEY, close_key>;
using UniqueDc = Owned<HDC, delete_dc>;           // from CreateCompatibleDC
using UniqueGdiObject = Owned<HGDIOBJ, delete_object>;  // bitmaps, brushes
using UniqueLocal = Owned<void*, local_free>;     // LocalAlloc'd memory (DPAPI output)
using UniqueWindow = Owned<HWND, destroy_window>;

// A DC from GetDC, given back with ReleaseDC to its window.
class WindowDc {
  public:
    explicit WindowDc(HWND window) : window_(window), dc_(::GetDC(window)) {}
    WindowDc(const WindowDc&) = delete;
    WindowDc& operator=(const WindowDc&) = delete;
    ~WindowDc() {
        if (dc_ != nullptr) ::ReleaseDC(window_, dc_);
    }
    HDC get() const { return dc_; }

  private:
    HWND window_;
    HDC dc_;
};

// A COM reference, released with its owner.
template <typename T>
class ComRef {
  public:
    ComRef() = default;
    ComRef(ComRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ComRef& operator=(ComRef&& other) noexcept {
        if (this != &other) {
            reset();
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() { reset(); }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void reset() {
        if (p_ != nullptr) p_->Release();
        p_ = nullptr;
    }
    T** put() {
        reset();
        return &p_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }

  private:
    T* p_ = nullptr;
};

// UTF-8 to UTF-16; ill-formed bytes become U+FFFD.
inline std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// UTF-16 to UTF-8; a unit outside a valid surrogate pair becomes U+FFFD.
inline std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                          nullptr, nullptr);
    return out;
}

}  // namespace kestrova::win32
