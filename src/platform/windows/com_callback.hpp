/*
 * Lets a std::function be called through a C-style COM interface, and manages references to such
 * interfaces. Callback::make builds a heap object whose first member points to a static function
 * table; calls through that table come back as static functions, which recover the object from the
 * interface pointer. The object deletes itself when its last reference is released. ComRef holds
 * one reference and gives it up on destruction, so it can adopt the one that make returns.
 */
#pragma once
// A reference-counted COM handler object around a std::function, for the WebView2 completion
// and event handler interfaces (IUnknown + Invoke(first, second)).
#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

#include "platform/windows/webview2_abi.hpp"

namespace malvek::platform::webview2 {

template <class Interface>
struct InvokeTraits;
// Takes the two argument types out of the interface's table type, so that a Callback needs only
// the interface named.
template <class Self, class First, class Second>
struct InvokeTraits<HandlerVtbl<Self, First, Second>> {
    using Function = std::function<HRESULT(First, Second)>;
};

template <class Interface>
class Callback {
public:
    using Vtbl = typename Interface::Vtbl;
    using Function = typename InvokeTraits<Vtbl>::Function;

    // A new handler holding one reference, which the caller releases after handing it on.
    static Interface* make(const GUID& iid, Function function) {
        auto* self = new Callback(iid, std::move(function));
        return &self->interface_;
    }

private:
    Callback(const GUID& iid, Function function) : iid_(iid), function_(std::move(function)) {}

    static Callback* self(Interface* i) { return reinterpret_cast<Callback*>(i); }

    static HRESULT MALVEK_COM query_interface(Interface* i, const GUID* iid, void** out) {
        if (!out) return E_POINTER;
        if (IsEqualGUID(*iid, iid_unknown) || IsEqualGUID(*iid, self(i)->iid_)) {
            // The caller receives a reference of its own, as COM requires of a successful query.
            add_ref(i);
            *out = i;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    static ULONG MALVEK_COM add_ref(Interface* i) { return ++self(i)->refs_; }
    static ULONG MALVEK_COM release(Interface* i) {
        // The decision rests on the value this decrement produced; reading refs_ again could see
        // another thread's change or an object already gone.
        ULONG left = --self(i)->refs_;
        if (left == 0) delete self(i);
        return left;
    }
    template <class First, class Second>
    static HRESULT MALVEK_COM invoke(Interface* i, First first, Second second) {
        // An empty function counts as success.
        return self(i)->function_ ? self(i)->function_(first, second) : S_OK;
    }

    template <class>
    struct Table;
    template <class Self, class First, class Second>
    struct Table<HandlerVtbl<Self, First, Second>> {
        // The entries stand in the order of HandlerVtbl's members.
        static constexpr HandlerVtbl<Self, First, Second> value{&query_interface, &add_ref, &release,
                                                               &invoke<First, Second>};
    };

    // First member, so that the interface pointer is the object's address.
    Interface interface_{&Table<Vtbl>::value};
    std::atomic<ULONG> refs_{1};
    GUID iid_;
    Function function_;
};

// Releases a COM interface pointer when it goes.
template <class T>
class ComRef {
public:
    ComRef() = default;
    // Takes over a reference the caller already holds, without AddRef; share is for a pointer
    // whose owner keeps its own.
    explicit ComRef(T* adopted) : p_(adopted) {}
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ComRef(ComRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ComRef& operator=(ComRef&& other) noexcept {
        // Moving onto itself must leave the pointer alone, since the exchange would empty it.
        if (this != &other) reset(std::exchange(other.p_, nullptr));
        return *this;
    }
    ~ComRef() { reset(); }

    // Takes a new reference to `p`.
    static ComRef share(T* p) {
        if (p) p->vtbl->AddRef(p);
        return ComRef(p);
    }
    void reset(T* adopted = nullptr) {
        if (p_) p_->vtbl->Release(p_);
        p_ = adopted;
    }
    // For out-parameters: the old reference is released first, because the callee overwrites the
    // pointer unseen.
    T** put() {
        reset();
        return &p_;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

}  // namespace malvek::platform::webview2
