/*
 * Builds a Win32 menu from the shell's items and translates between its numeric command ids and
 * the string ids. A command id is an item's position plus first_command, so the order of ids_ must
 * stay that of the menu.
 */
#include "platform/windows/popup_menu.hpp"

#include "platform/text.hpp"
#include "platform/windows/os_error.hpp"
#include "platform/windows/wide_text.hpp"

namespace malvek::platform::win {
namespace {

// "&" marks a mnemonic in a menu text; the shell's items have none, so every "&" is literal.
std::wstring literal_menu_text(std::string_view text) {
    // Windows shows a doubled "&" as a single one: "Save & quit" is passed as "Save && quit".
    std::wstring wide = utf8_to_wide(text);
    std::wstring out;
    out.reserve(wide.size());
    for (wchar_t c : wide) {
        out += c;
        if (c == L'&') out += L'&';
    }
    return out;
}

}  // namespace

Result<std::shared_ptr<PopupMenu>> PopupMenu::create(const std::vector<MenuItem>& items) {
    HMENU menu = CreatePopupMenu();
    if (!menu) return fail("CreatePopupMenu failed: " + win32_error_text(GetLastError()));
    std::vector<std::string> ids;
    for (const MenuItem& item : items) {
        // ids does not hold this item yet, so its size is the item's index: the first gets 1, the
        // second 2.
        UINT command = first_command + UINT(ids.size());
        UINT flags = MF_STRING | MF_ENABLED | (item.checked.value_or(false) ? MF_CHECKED : MF_UNCHECKED);
        if (!AppendMenuW(menu, flags, command, literal_menu_text(item.text).c_str())) {
            // Saved first, because DestroyMenu may overwrite the thread's last error.
            DWORD error = GetLastError();
            DestroyMenu(menu);
            return fail("AppendMenuW failed: " + win32_error_text(error));
        }
        ids.push_back(item.id);
    }
    // From here the object owns the menu. The constructor is private, which rules out make_shared.
    return std::shared_ptr<PopupMenu>(new PopupMenu(menu, std::move(ids)));
}

PopupMenu::~PopupMenu() { DestroyMenu(menu_); }

Result<> PopupMenu::set_checked(std::string_view id, bool checked) {
    auto command = command_of(id);
    if (!command) return fail("the tray menu has no item \"" + std::string(id) + "\"");
    // CheckMenuItem returns the previous state, and -1 when the item does not exist.
    if (CheckMenuItem(menu_, *command, MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED)) == DWORD(-1))
        return fail("CheckMenuItem failed");
    return {};
}

std::optional<std::string_view> PopupMenu::item_id(UINT command) const {
    // With two items only 1 and 2 pass. The returned view points into ids_ and is valid only while
    // this menu lives.
    if (command < first_command || command - first_command >= ids_.size()) return std::nullopt;
    return ids_[command - first_command];
}

std::optional<UINT> PopupMenu::command_of(std::string_view id) const {
    // If ids repeat, the first match wins.
    for (std::size_t i = 0; i < ids_.size(); ++i)
        if (ids_[i] == id) return first_command + UINT(i);
    return std::nullopt;
}

}  // namespace malvek::platform::win
