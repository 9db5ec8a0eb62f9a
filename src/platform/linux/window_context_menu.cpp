/*
 * Rebuilds the menu the engine proposes just before it appears: the handler walks the proposed
 * items, asks for a label for each candidate, and swaps the whole content for fresh items in the
 * engine's own order. The decision to keep an item rests on plain values and the rule table; the
 * handler works out beforehand whether the target is the page's own. One heap-allocated state
 * hangs on the view, and both the handler and the reload action reach it through a raw pointer, so
 * it has to live as long as the view.
 */
#include "platform/linux/window_context_menu.hpp"

#include <gio/gio.h>

#include <string>
#include <vector>

#include "platform/linux/page_origin.hpp"

namespace malvek::platform::linux_desktop {
namespace {

// The first row whose action matches decides, so an action needs just one row. The order of the
// rows has no effect on the order of the menu.
struct MenuRule {
    WebKitContextMenuAction action;
    const char* label;
    bool own_target_only;  // it fetches or opens the target
};

// Any engine item not named here is left out: new-window items, "Stop" (the engine offers it
// beside "Reload" even on a loaded page), spelling, input methods, custom items.
constexpr MenuRule menu_rules[] = {
    {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, "Назад", false},
    {WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, "Вперёд", false},
    {WEBKIT_CONTEXT_MENU_ACTION_RELOAD, "Обновить", false},
    {WEBKIT_CONTEXT_MENU_ACTION_CUT, "Вырезать", false},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY, "Копировать", false},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE, "Вставить", false},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, "Вставить как простой текст", false},
    {WEBKIT_CONTEXT_MENU_ACTION_DELETE, "Удалить", false},
    {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "Выделить всё", false},
    {WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, "Вставить эмодзи", false},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, "Открыть ссылку", true},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, "Скачать файл по ссылке", true},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, "Копировать адрес ссылки", false},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK, "Сохранить изображение", true},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD, "Копировать изображение", false},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD, "Копировать адрес изображения", false},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK, "Сохранить видео", true},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK, "Сохранить аудио", true},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD, "Копировать адрес видео", false},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD, "Копировать адрес аудио", false},
    {WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY, "Воспроизвести", false},
    {WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE, "Пауза", false},
    {WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE, "Выключить звук", false},
    {WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS, "Показывать элементы управления", false},
    {WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP, "Повторять", false},
    {WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN, "Во весь экран", false},
};

constexpr const char* inspect_label = "Исследовать элемент";

// The address an item is about: its link, its image or its media.
const char* item_target(WebKitContextMenuAction action, WebKitHitTestResult* hit) {
    switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
        return webkit_hit_test_result_get_link_uri(hit);
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
        return webkit_hit_test_result_get_image_uri(hit);
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
        return webkit_hit_test_result_get_media_uri(hit);
    // An action without a case has no target, which the handler counts as not the page's own. A
    // rule with own_target_only set therefore needs a case here, or its item would never be
    // offered.
    default:
        return nullptr;
    }
}

struct MenuState {
    bool devtools;
    std::function<void()> reload;
    // An owned reference, shared by each menu built for the view and released together with the
    // state.
    GSimpleAction* reload_action;
};

gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                         gpointer state_ptr) {
    auto* state = static_cast<MenuState*>(state_ptr);
    // Collected first and put in after the walk: emptying the menu inside the loop would pull away
    // the list being walked.
    std::vector<WebKitContextMenuItem*> kept;
    bool separator_due = false;
    for (GList* it = webkit_context_menu_get_items(menu); it; it = it->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
        if (webkit_context_menu_item_is_separator(item)) {
            // A separator is only remembered here and added once another item follows. Back,
            // separator, Stop, separator, Copy thus becomes Back, separator, Copy: Stop is dropped
            // and the two separators merge. None can come first, as `kept` is still empty then,
            // and none can come last.
            separator_due = !kept.empty();
            continue;
        }
        const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
        // The engine offers both whether or not there is a page to go to.
        if ((action == WEBKIT_CONTEXT_MENU_ACTION_GO_BACK && !webkit_web_view_can_go_back(view)) ||
            (action == WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD && !webkit_web_view_can_go_forward(view)))
            continue;
        const char* target = item_target(action, hit);
        // A missing target counts as not own, and the && keeps the null pointer from
        // page_own_address.
        auto label = kept_menu_label(action, target && page_own_address(view, target), state->devtools);
        if (!label) continue;
        if (separator_due) kept.push_back(webkit_context_menu_item_new_separator());
        separator_due = false;
        const std::string text(*label);
        // Reload is bound to the state's action, which runs the shell's callback; the others keep
        // their stock action, so the engine still carries them out.
        kept.push_back(action == WEBKIT_CONTEXT_MENU_ACTION_RELOAD
                           ? webkit_context_menu_item_new_from_gaction(G_ACTION(state->reload_action), text.c_str(), nullptr)
                           : webkit_context_menu_item_new_from_stock_action_with_label(action, text.c_str()));
    }
    webkit_context_menu_remove_all(menu);
    for (WebKitContextMenuItem* item : kept) webkit_context_menu_append(menu, item);
    return kept.empty();  // nothing left: no menu at all
}

}  // namespace

// For an outside image, saving it gives nothing while copying its address still gives a label,
// since only the first rule has own_target_only set. The view returned points at a string literal,
// so it stays valid.
std::optional<std::string_view> kept_menu_label(WebKitContextMenuAction action, bool own_target, bool devtools) {
    if (action == WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT) {
        if (devtools) return inspect_label;
        return std::nullopt;
    }
    for (const MenuRule& rule : menu_rules) {
        if (rule.action != action) continue;
        if (rule.own_target_only && !own_target) return std::nullopt;
        return rule.label;
    }
    return std::nullopt;
}

// A second call for the same view would replace the stored state and free the first one while its
// menu handler is still connected.
void use_shell_context_menu(WebKitWebView* view, bool devtools, std::function<void()> reload) {
    auto* state = new MenuState{devtools, std::move(reload), g_simple_action_new("reload", nullptr)};
    // The swapped connection passes the state as the first argument, which is the only one the
    // lambda takes.
    g_signal_connect_swapped(state->reload_action, "activate",
                             G_CALLBACK(+[](MenuState* s) { if (s->reload) s->reload(); }), state);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), state);
    g_object_set_data_full(G_OBJECT(view), "malvek-context-menu", state, [](gpointer p) {
        auto* s = static_cast<MenuState*>(p);
        g_object_unref(s->reload_action);
        delete s;
    });
}

}  // namespace malvek::platform::linux_desktop
