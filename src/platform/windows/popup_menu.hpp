#pragma once
// The tray's popup menu: a Win32 menu whose command ids map to the shell's item ids.
#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tray.hpp"

namespace malvek::platform::win {

class PopupMenu final : public TrayMenu {
public:
    static Result<std::shared_ptr<PopupMenu>> create(const std::vector<MenuItem>& items);
    ~PopupMenu() override;
    PopupMenu(const PopupMenu&) = delete;
    PopupMenu& operator=(const PopupMenu&) = delete;

    Result<> set_checked(std::string_view id, bool checked) override;

    HMENU handle() const { return menu_; }
    // The item id behind a WM_COMMAND command id, if it is one of this menu's.
    std::optional<std::string_view> item_id(UINT command) const;
    // The command id of an item, if the menu has it.
    std::optional<UINT> command_of(std::string_view id) const;

    static constexpr UINT first_command = 1;

private:
    PopupMenu(HMENU menu, std::vector<std::string> ids) : menu_(menu), ids_(std::move(ids)) {}

    HMENU menu_;
    std::vector<std::string> ids_;  // command id first_command + i is ids_[i]
};

}  // namespace malvek::platform::win
