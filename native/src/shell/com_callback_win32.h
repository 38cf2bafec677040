// COM plumbing of the WebView2 shell: one event or completion handler made
// from a lambda by one template, and the owner of a CoTaskMem string.
// Only the *_win32.cpp files of the shell include this header.
#pragma once

#include <windows.h>

#include <atomic>
#include <exception>
#include <string>
#include <utility>

namespace kestrova::shell::win32 {

// Implements a WebView2 handler interface `Interface` (one Invoke method)
// with `fn`, which is called with Invoke's arguments and returns its HRESULT.
// Reference counted as COM expects; answers QueryInterface for IUnknown and
// `iid`. An exception thrown by fn stops at the boundary: Invoke then
// returns E_UNEXPECTED, since nothing on the caller's side could catch it.
template <typename Interface, typename Fn, typename Method = decltype(&Interface::Invoke)>
class Callback;

template <typename Interface, typename Fn, typename... Args>
class Callback<Interface, Fn, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final
    : public Interface {
  public:
    Callback(const IID& iid, Fn fn) : iid_(iid), fn_(std::move(fn)) {}
    Callback(const Callback&) = delete;
    Callback& operator=(const Callback&) = delete;

    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        try {
            return fn_(args...);
        } catch (...) {
            return E_UNEXPECTED;
        }
    }

  private:
    ~Callback() = default;
    std::atomic<ULONG> refs_{1};
    const IID& iid_;
    Fn fn_;
};

// A new handler with one reference, which the caller owns (hand it to the
// Add... call, then Release it; see ComRef).
template <typename Interface, typename Fn>
Interface* make_callback(const IID& iid, Fn fn) {
    return new Callback<Interface, Fn>(iid, std::move(fn));
}

// Owner of a string that a WebView2 getter allocated with CoTaskMemAlloc.
class CoTaskString {
  public:
    CoTaskString() = default;
    CoTaskString(const CoTaskString&) = delete;
    CoTaskString& operator=(const CoTaskString&) = delete;
    ~CoTaskString() { ::CoTaskMemFree(p_); }
    LPWSTR* put() {
        ::CoTaskMemFree(p_);
        p_ = nullptr;
        return &p_;
    }
    const wchar_t* get() const { return p_ != nullptr ? p_ : L""; }
    bool empty() const { return p_ == nullptr || *p_ == L'\0'; }

  private:
    LPWSTR p_ = nullptr;
};

}  // namespace kestrova::shell::win32
