// The context menu's rule: which engine items stay, under which Russian label. Items that fetch or
// open their target stay only for the page's own targets; new-window items never; "Inspect" only
// with the developer tools.
#include <gtest/gtest.h>

#include "platform/linux/window_context_menu.hpp"

namespace malvek::platform::linux_desktop {
namespace {

// Checks kept_menu_label, which takes a WebKit menu action, whether its target is the page's own,
// and whether the developer tools are on, and returns a label or nothing. Each table row states
// the expected result for both kinds of target with the tools off. A separate test then switches
// the tools on for the inspect item.
struct MenuCase {
    WebKitContextMenuAction action;
    const char* own_target;      // its label for the page's own target, or null: left out
    const char* outside_target;  // the same for an outside one
};

TEST(ContextMenuRule, KeepsItemsByTheirTarget) {
    // Compare the two link rows: opening a link is offered for an own target and left out for an
    // outside one, while copying its address stays in both columns, since that puts text on the
    // clipboard and loads nothing. Rows with null twice must vanish whatever the target is.
    const MenuCase cases[] = {
        {WEBKIT_CONTEXT_MENU_ACTION_COPY, "Копировать", "Копировать"},
        {WEBKIT_CONTEXT_MENU_ACTION_CUT, "Вырезать", "Вырезать"},
        {WEBKIT_CONTEXT_MENU_ACTION_PASTE, "Вставить", "Вставить"},
        {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "Выделить всё", "Выделить всё"},
        {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, "Назад", "Назад"},
        {WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, "Вперёд", "Вперёд"},
        {WEBKIT_CONTEXT_MENU_ACTION_RELOAD, "Обновить", "Обновить"},
        {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, "Открыть ссылку", nullptr},
        {WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, "Копировать адрес ссылки", "Копировать адрес ссылки"},
        {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, "Скачать файл по ссылке", nullptr},
        {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK, "Сохранить изображение", nullptr},
        {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK, "Сохранить видео", nullptr},
        {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK, "Сохранить аудио", nullptr},
        {WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD, "Копировать адрес изображения",
         "Копировать адрес изображения"},
        {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW, nullptr, nullptr},
        {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, nullptr, nullptr},
        {WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW, nullptr, nullptr},
        {WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW, nullptr, nullptr},
        {WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, nullptr, nullptr},
        {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, nullptr, nullptr},
        {WEBKIT_CONTEXT_MENU_ACTION_CUSTOM, nullptr, nullptr},
        {WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, nullptr, nullptr},
    };
    // Turns an absent label into a visible marker, so that both sides compare as plain text and a
    // failure prints something readable. This works because no real label in the table equals the
    // marker.
    auto label = [](std::optional<std::string_view> l) { return l ? std::string(*l) : std::string("(left out)"); };
    for (const MenuCase& c : cases) {
        // The second argument is the own-target flag and the third the developer tools flag. The
        // tools are off in both calls, which is why the inspect row expects null in both columns.
        EXPECT_EQ(label(kept_menu_label(c.action, true, false)), c.own_target ? c.own_target : "(left out)") << c.action;
        EXPECT_EQ(label(kept_menu_label(c.action, false, false)), c.outside_target ? c.outside_target : "(left out)")
            << c.action;
    }
}

TEST(ContextMenuRule, InspectOnlyWithTheDeveloperTools) {
    // The target counts as an outside one in both calls, so only the tools flag changes the
    // outcome. An optional equals a string only when it holds a value, so this line also proves
    // the item was kept.
    EXPECT_EQ(kept_menu_label(WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, false, true), "Исследовать элемент");
    EXPECT_FALSE(kept_menu_label(WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, false, false));
}

}  // namespace
}  // namespace malvek::platform::linux_desktop
