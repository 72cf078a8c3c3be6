#pragma once
// Owning pointers to COM objects and strings: one Release or SysFreeString per reference.

#include <windows.h>
// oleauto.h (BSTR) after windows.h.
#include <oleauto.h>

#include <string>
#include <utility>

#include "platform/windows/utf16.hpp"

namespace ruvo::platform::win {

template <class T>
class ComPtr {
  public:
    ComPtr() = default;
    // Takes over a reference the caller holds.
    explicit ComPtr(T* p) : p_(p) {}
    ComPtr(const ComPtr& o) : p_(o.p_) {
        if (p_) p_->AddRef();
    }
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ComPtr& operator=(ComPtr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~ComPtr() {
        if (p_) p_->Release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Where a function writes a new reference; what was held is released first.
    T** put() {
        if (p_) p_->Release();
        p_ = nullptr;
        return &p_;
    }

  private:
    T* p_ = nullptr;
};

// A BSTR a call handed out, freed at the end.
class Bstr {
  public:
    Bstr() = default;
    ~Bstr() { ::SysFreeString(s_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR* put() {
        ::SysFreeString(s_);
        s_ = nullptr;
        return &s_;
    }
    std::string utf8() const {
        return s_ ? os::win::utf8_of(std::wstring_view(s_, ::SysStringLen(s_))) : std::string();
    }

  private:
    BSTR s_ = nullptr;
};

// A VARIANT a call filled, cleared at the end.
class Variant {
  public:
    Variant() { ::VariantInit(&v_); }
    ~Variant() { ::VariantClear(&v_); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    VARIANT* put() {
        ::VariantClear(&v_);
        return &v_;
    }
    const VARIANT& get() const { return v_; }

  private:
    VARIANT v_;
};

// COM on the calling thread for this scope (the multithreaded apartment, as assistive
// clients use it); a thread already in another apartment keeps it.
class ComScope {
  public:
    ComScope() : hr_(::CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComScope() {
        if (SUCCEEDED(hr_)) ::CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

  private:
    HRESULT hr_;
};

}  // namespace ruvo::platform::win
