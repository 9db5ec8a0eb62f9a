// Start at login through the current user's Run key, with the switch that the system's start-up
// settings keep under StartupApproved\Run.
#include "platform/autostart.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <vector>

#include "identity.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"
#include "platform/windows/os_error.hpp"
#include "platform/windows/wide_text.hpp"

namespace malvek::platform {
namespace {

constexpr const wchar_t* run_key_path = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* approved_key_path =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// The start-up settings read an entry as switched on when the value's last 8 bytes are zero.
constexpr std::array<BYTE, 12> approved_enabled = {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Owns one registry handle and closes it on every return path; copying is barred because two
// owners would close the same handle twice.
class Key {
public:
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() {
        if (handle_) RegCloseKey(handle_);
    }
    // For the open and create calls to fill in. A handle already held is not closed first, so each
    // Key is opened once.
    HKEY* out() { return &handle_; }
    HKEY get() const { return handle_; }

private:
    HKEY handle_ = nullptr;
};

// The one name of the entry in both keys. Enabling, disabling and asking have to agree on it;
// after a change of product name an entry written under the old one is no longer found.
std::wstring value_name() { return utf8_to_wide(identity::product_name); }

// Registry calls return their error code instead of setting the thread's last error, so the code
// is handed on explicitly.
std::unexpected<Error> registry_error(std::string_view what, LSTATUS status) {
    return win::win32_failure(what, static_cast<DWORD>(status));
}

// Asks for the type alone, without the data: the stored command is not compared with the present
// executable's path.
bool run_value_is_string(HKEY run, const std::wstring& name) {
    DWORD type = 0;
    LSTATUS status = RegQueryValueExW(run, name.c_str(), nullptr, &type, nullptr, nullptr);
    return status == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ);
}

// Absent, unreadable or too short to carry the switch all count as switched on.
bool startup_approved_allows(const std::wstring& name) {
    Key approved;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, approved_key_path, 0, KEY_QUERY_VALUE, approved.out()) != ERROR_SUCCESS)
        return true;
    DWORD size = 0;
    if (RegQueryValueExW(approved.get(), name.c_str(), nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) return true;
    if (size < 8) return true;
    std::vector<BYTE> data(size);
    // The second call sets `size` to the bytes it really read, which can be fewer than before if
    // the value changed in between; hence the repeated length check.
    if (RegQueryValueExW(approved.get(), name.c_str(), nullptr, nullptr, data.data(), &size) != ERROR_SUCCESS ||
        size < 8)
        return true;
    // Of 12 bytes this looks at offsets 4 to 11 and ignores the first four, so approved_enabled
    // reads as on despite its leading 0x02.
    return std::all_of(data.begin() + (size - 8), data.begin() + size, [](BYTE b) { return b == 0; });
}

}  // namespace

// A missing Run value is a plain false; only a Run key that cannot be opened is an error.
Result<bool> autostart_is_enabled() {
    Key run;
    if (LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, run_key_path, 0, KEY_QUERY_VALUE, run.out());
        status != ERROR_SUCCESS)
        return registry_error("cannot open the Run key for reading", status);
    std::wstring name = value_name();
    return run_value_is_string(run.get(), name) && startup_approved_allows(name);
}

Result<> autostart_enable() {
    auto exe = executable_path();
    if (!exe) return std::unexpected(exe.error());
    // Quoted: an unquoted path with spaces would make the system start another program, or none.
    std::wstring command = L"\"" + exe->native() + L"\" --hidden";
    std::wstring name = value_name();

    Key run;
    if (LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, run_key_path, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                         run.out(), nullptr);
        status != ERROR_SUCCESS)
        return registry_error("cannot open the Run key for writing", status);
    // REG_SZ data is counted in bytes, terminator included: a command of 40 characters gives 41 *
    // 2 = 82.
    auto bytes = static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t));
    if (LSTATUS status = RegSetValueExW(run.get(), name.c_str(), 0, REG_SZ,
                                        reinterpret_cast<const BYTE*>(command.c_str()), bytes);
        status != ERROR_SUCCESS)
        return registry_error("cannot write the Run value", status);

    Key approved;
    // Where this key does not exist, startup_approved_allows answers true, so the Run value alone
    // is enough.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, approved_key_path, 0, KEY_SET_VALUE, approved.out()) != ERROR_SUCCESS)
        return {};
    // Replaces an entry that says off, which would otherwise keep autostart_is_enabled false
    // although the Run value is there.
    if (LSTATUS status = RegSetValueExW(approved.get(), name.c_str(), 0, REG_BINARY, approved_enabled.data(),
                                        static_cast<DWORD>(approved_enabled.size()));
        status != ERROR_SUCCESS)
        return registry_error("cannot write the StartupApproved value", status);
    return {};
}

// Removes the Run value only. A StartupApproved entry stays behind, but without the Run value it
// is not even looked at, and enabling writes it anew.
Result<> autostart_disable() {
    Key run;
    if (LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, run_key_path, 0, KEY_SET_VALUE, run.out());
        status != ERROR_SUCCESS)
        return registry_error("cannot open the Run key for writing", status);
    if (LSTATUS status = RegDeleteValueW(run.get(), value_name().c_str()); status != ERROR_SUCCESS)
        return registry_error("cannot delete the Run value", status);
    return {};
}

}  // namespace malvek::platform
