#pragma once
// The COM plumbing of the WebView2 backend, shared with the test engine that stands in for
// WebView2 in the Windows end-to-end tests: an owning pointer, the reference counting and
// interface query of the objects handed to WebView2, its one-method handlers, and the
// environment's options object.
#include <windows.h>

#include <WebView2.h>

#include <cstring>
#include <cwchar>
#include <functional>
#include <utility>

namespace brenvelt::shell {

// An owning COM pointer.
template <class T>
class Com {
  public:
    Com() = default;
    Com(const Com& other) : p_(other.p_) {
        if (p_ != nullptr) {
            p_->AddRef();
        }
    }
    Com& operator=(Com other) {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Com() { reset(); }
    // Takes over a reference that the caller already holds.
    static Com adopt(T* p) {
        Com com;
        com.p_ = p;
        return com;
    }
    static Com share(T* p) {
        if (p != nullptr) {
            p->AddRef();
        }
        return adopt(p);
    }
    void reset() {
        if (T* p = std::exchange(p_, nullptr)) {
            p->Release();
        }
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T** put() {
        reset();
        return &p_;
    }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    T* p_ = nullptr;
};

// The reference counting and interface query every object we hand to WebView2 shares.
template <class Interface, const IID& interface_id>
class ComObject : public Interface {
  public:
    virtual ~ComObject() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, interface_id)) {
            *object = static_cast<Interface*>(this);
            this->AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        return static_cast<ULONG>(::InterlockedIncrement(&references_));
    }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = ::InterlockedDecrement(&references_);
        if (left == 0) {
            delete this;
        }
        return static_cast<ULONG>(left);
    }

  private:
    LONG references_ = 1;
};

// A completion or event handler: WebView2's handlers all have one Invoke of two arguments.
template <class Interface, const IID& interface_id, class First, class Second>
class Handler final : public ComObject<Interface, interface_id> {
  public:
    explicit Handler(std::function<HRESULT(First, Second)> call) : call_(std::move(call)) {}
    HRESULT STDMETHODCALLTYPE Invoke(First first, Second second) override {
        return call_(first, second);
    }
    static Com<Interface> make(std::function<HRESULT(First, Second)> call) {
        return Com<Interface>::adopt(new Handler(std::move(call)));
    }

  private:
    std::function<HRESULT(First, Second)> call_;
};

using EnvironmentDone = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                HRESULT, ICoreWebView2Environment*>;
using ControllerDone = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                               IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                               HRESULT, ICoreWebView2Controller*>;
using ScriptAdded =
    Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;
using ScriptDone = Handler<ICoreWebView2ExecuteScriptCompletedHandler,
                           IID_ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>;
using NavigationStarting = Handler<ICoreWebView2NavigationStartingEventHandler,
                                   IID_ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                   ICoreWebView2NavigationStartingEventArgs*>;
using ProcessFailed =
    Handler<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler,
            ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;
using NavigationCompleted = Handler<ICoreWebView2NavigationCompletedEventHandler,
                                    IID_ICoreWebView2NavigationCompletedEventHandler,
                                    ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*>;
using NewWindowRequested = Handler<ICoreWebView2NewWindowRequestedEventHandler,
                                   IID_ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                   ICoreWebView2NewWindowRequestedEventArgs*>;

// A copy of `text` in memory the receiver frees with CoTaskMemFree; null for null, or when no
// memory is to be had.
inline LPWSTR co_task_copy(const wchar_t* text) {
    if (text == nullptr) {
        return nullptr;
    }
    const std::size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
    auto* copy = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
    if (copy != nullptr) {
        std::memcpy(copy, text, bytes);
    }
    return copy;
}

// The options of a WebView2 environment: browser arguments and a target version, no language,
// no single sign-on. Nothing can be changed once it is made.
class EnvironmentOptions final
    : public ComObject<ICoreWebView2EnvironmentOptions, IID_ICoreWebView2EnvironmentOptions> {
  public:
    EnvironmentOptions(const wchar_t* browser_arguments, const wchar_t* target_version)
        : browser_arguments_(browser_arguments), target_version_(target_version) {}

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
        return get(browser_arguments_, value);
    }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return get(nullptr, value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        return get(target_version_, value);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
        if (allow == nullptr) {
            return E_POINTER;
        }
        *allow = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
        return E_NOTIMPL;
    }

  private:
    static HRESULT get(const wchar_t* text, LPWSTR* value) {
        if (value == nullptr) {
            return E_POINTER;
        }
        *value = co_task_copy(text);
        return text != nullptr && *value == nullptr ? E_OUTOFMEMORY : S_OK;
    }

    const wchar_t* browser_arguments_;
    const wchar_t* target_version_;
};

}  // namespace brenvelt::shell
