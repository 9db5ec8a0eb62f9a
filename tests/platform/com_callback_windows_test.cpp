// The COM handler objects the shell hands to the WebView2 runtime.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>

#include "platform/windows/com_callback.hpp"

namespace {

using namespace malvek::platform::webview2;
using Handler = ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;

// Exercises handlers built by Callback<Handler>::make through their raw vtable, the way a COM
// caller does. The tests cover the forwarding of Invoke, the interfaces QueryInterface answers
// for, and the reference count that decides when the wrapped function is destroyed. A new handler
// starts with one reference, owned by whoever called make, so each test has to end with a matching
// Release.
TEST(ComCallback, InvokePassesBothArgumentsAndReturnsTheFunctionsResult) {
    HRESULT seen_error = S_OK;
    ICoreWebView2Controller* seen_controller = nullptr;
    // An arbitrary non-null address that is only compared, never dereferenced.
    auto* fake_controller = reinterpret_cast<ICoreWebView2Controller*>(0x1234);
    Handler* handler = Callback<Handler>::make(iid_controller_completed, [&](HRESULT error, ICoreWebView2Controller* c) {
        seen_error = error;
        seen_controller = c;
        // Differs from the E_ACCESSDENIED passed in, so an Invoke that merely echoed its argument
        // would not pass.
        return E_ABORT;
    });
    EXPECT_EQ(handler->vtbl->Invoke(handler, E_ACCESSDENIED, fake_controller), E_ABORT);
    EXPECT_EQ(seen_error, E_ACCESSDENIED);
    EXPECT_EQ(seen_controller, fake_controller);
    handler->vtbl->Release(handler);
}

TEST(ComCallback, AnswersForIUnknownAndItsOwnInterfaceOnly) {
    // The function may be null here because this test never calls Invoke.
    Handler* handler = Callback<Handler>::make(iid_controller_completed, nullptr);
    struct Case {
        const GUID* iid;
        HRESULT expected;
    };
    const Case cases[] = {
        {&iid_unknown, S_OK},
        {&iid_controller_completed, S_OK},
        {&iid_environment_completed, E_NOINTERFACE},
        {&iid_controller, E_NOINTERFACE},
    };
    for (const auto& c : cases) {
        // Starts non-null, so the null check below proves that a refused query cleared the pointer
        // itself.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(handler->vtbl->QueryInterface(handler, c.iid, &out), c.expected);
        if (c.expected == S_OK) {
            EXPECT_EQ(out, handler);
            handler->vtbl->Release(handler);  // the reference QueryInterface added
        } else {
            EXPECT_EQ(out, nullptr);
        }
    }
    EXPECT_EQ(handler->vtbl->QueryInterface(handler, &iid_unknown, nullptr), E_POINTER);
    // Reaching zero here shows that each successful query added exactly one reference and that the
    // refused ones, including the call with a null out pointer, added none.
    EXPECT_EQ(handler->vtbl->Release(handler), 0u);
}

TEST(ComCallback, LivesUntilTheLastReferenceGoes) {
    auto captured = std::make_shared<int>(0);
    std::weak_ptr<int> watch = captured;
    Handler* handler = Callback<Handler>::make(iid_controller_completed, [captured](HRESULT, ICoreWebView2Controller*) {
        return S_OK;
    });
    // From here the copy inside the handler's function is the sole owner of the int, so the weak
    // pointer expires exactly when that function is destroyed.
    captured.reset();
    EXPECT_EQ(handler->vtbl->AddRef(handler), 2u);  // the runtime keeps it
    EXPECT_EQ(handler->vtbl->Release(handler), 1u);  // the shell lets go
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(handler->vtbl->Invoke(handler, S_OK, nullptr), S_OK);
    EXPECT_EQ(handler->vtbl->Release(handler), 0u);  // the runtime lets go
    EXPECT_TRUE(watch.expired());
}

}  // namespace
