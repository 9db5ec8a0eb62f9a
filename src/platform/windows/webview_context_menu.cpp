/*
 * Trims the runtime's own context menu before it is shown, by deleting items from the collection
 * that the event carries. The handler walks the items and asks context_menu_item_removed about
 * each name. It returns S_OK on every path, so a failed call costs at most an item left in place.
 */
#include "platform/windows/webview_context_menu.hpp"

#include <array>
#include <string>

#include "platform/windows/com_callback.hpp"

namespace malvek::platform::win {

bool context_menu_item_removed(std::wstring_view name, bool developer_tools) {
    static constexpr std::array<std::wstring_view, 10> removed{
        L"saveAs", L"saveLinkAs", L"saveImageAs", L"saveMediaAs", L"saveFrameAs",
        L"print",  L"share",      L"webCapture",  L"createQrCode", L"copyLinkToHighlight",
    };
    // Decided before the list, as it alone depends on the flag. Names compare exactly, case
    // included.
    if (name == L"inspectElement") return !developer_tools;
    for (std::wstring_view item : removed)
        if (name == item) return true;
    return false;
}

HRESULT on_context_menu_requested(webview2::ICoreWebView2ContextMenuRequestedEventArgs* args, bool developer_tools) {
    webview2::ComRef<webview2::ICoreWebView2ContextMenuItemCollection> items;
    if (FAILED(args->vtbl->get_MenuItems(args, items.put())) || !items) return S_OK;
    UINT32 count = 0;
    if (FAILED(items->vtbl->get_Count(items.get(), &count))) return S_OK;
    // From the end, so that a removal does not move the items still to be looked at.
    for (UINT32 i = count; i > 0; --i) {
        webview2::ComRef<webview2::ICoreWebView2ContextMenuItem> item;
        if (FAILED(items->vtbl->GetValueAtIndex(items.get(), i - 1, item.put())) || !item) continue;
        LPWSTR name = nullptr;
        if (FAILED(item->vtbl->get_Name(item.get(), &name)) || !name) continue;
        const bool removed = context_menu_item_removed(name, developer_tools);
        // Freed only after the decision, which reads the name in place.
        CoTaskMemFree(name);
        if (removed) items->vtbl->RemoveValueAtIndex(items.get(), i - 1);
    }
    return S_OK;
}

}  // namespace malvek::platform::win
