// Start at login in the registry: the exact values written, and how they read back. Each test
// runs with HKEY_CURRENT_USER redirected to a fresh key of its own, so tests never touch the
// prefix's real Run key and may run side by side.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/autostart.hpp"

namespace malvek::platform {
namespace {

// Both paths are relative to the current user's hive. The helpers open them under root_, the same
// place the tested code reaches through HKEY_CURRENT_USER while the redirection holds.
const wchar_t* const run_path = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t* const approved_path = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
// "МАЛВЕК" spelled out in UTF-16, independent of the source's own conversion.
const std::wstring value_name = L"\x041C\x0410\x041B\x0412\x0415\x041A";
// Twelve bytes, of which only the first is not zero; the tests compare what enabling writes with
// all of them.
const std::vector<BYTE> approved_on = {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// A registry value as stored, type and raw bytes, so that a wrong type or a missing terminator is
// not hidden by a conversion.
struct Value {
    DWORD type = 0;
    std::vector<BYTE> data;
};

class AutostartRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps tests running side by side apart, and the tick count separates this
        // key from one left by an earlier process with the same id.
        root_path_ = L"Software\\MalvekTests\\autostart-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                     std::to_wstring(GetTickCount64());
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, root_path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &root_, nullptr),
                  ERROR_SUCCESS);
        // From here on the whole process sees root_ as HKEY_CURRENT_USER. If this fails, the fatal
        // assertion keeps the test body from running, so the real Run key stays untouched.
        ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, root_), ERROR_SUCCESS);
    }

    void TearDown() override {
        // The redirection must end first: root_path_ is relative to the real hive, and the
        // deletion below would otherwise look for it inside the test's own key.
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        RegCloseKey(root_);
        RegDeleteTreeW(HKEY_CURRENT_USER, root_path_.c_str());
    }

    // Creates the keys in between as well and merely opens a key that exists, so it can be called
    // again for the same path.
    void create_key(const wchar_t* path) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(root_, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
        RegCloseKey(key);
    }

    void put(const wchar_t* path, DWORD type, const std::vector<BYTE>& data) {
        create_key(path);
        ASSERT_EQ(RegSetKeyValueW(root_, path, value_name.c_str(), type, data.data(), DWORD(data.size())),
                  ERROR_SUCCESS);
    }

    void put_run_string(const std::wstring& text) {
        auto* bytes = reinterpret_cast<const BYTE*>(text.c_str());
        // The size counts the terminating null, as REG_SZ data should: "C:\old\malvek.exe
        // --hidden" has 26 characters and is stored as 27 * 2 = 54 bytes.
        put(run_path, REG_SZ, std::vector<BYTE>(bytes, bytes + (text.size() + 1) * sizeof(wchar_t)));
    }

    // Asks for the size first, then for the data; a missing key, a missing value and a failed read
    // all come back as nothing.
    std::optional<Value> read(const wchar_t* path) {
        Value value;
        DWORD size = 0;
        // RRF_NOEXPAND leaves variables such as %TEMP% as they are stored, so the bytes are those
        // in the registry.
        if (RegGetValueW(root_, path, value_name.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &value.type, nullptr, &size) !=
            ERROR_SUCCESS)
            return std::nullopt;
        value.data.resize(size);
        if (RegGetValueW(root_, path, value_name.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &value.type, value.data.data(),
                         &size) != ERROR_SUCCESS)
            return std::nullopt;
        // The second call sets the size to the bytes it really stored, so a larger first answer
        // leaves no padding to upset a comparison.
        value.data.resize(size);
        return value;
    }

    static std::wstring this_executable() {
        wchar_t buffer[MAX_PATH * 4];
        DWORD n = GetModuleFileNameW(nullptr, buffer, DWORD(std::size(buffer)));
        return std::wstring(buffer, n);
    }

    std::wstring root_path_;
    HKEY root_ = nullptr;
};

// Both keys are made beforehand because enabling does not create the StartupApproved key, as the
// next test shows.
TEST_F(AutostartRegistry, EnableWritesTheQuotedPathAndTheSwitchByteForByte) {
    create_key(run_path);
    create_key(approved_path);
    ASSERT_TRUE(autostart_enable());

    auto run = read(run_path);
    ASSERT_TRUE(run) << "no Run value named МАЛВЕК";
    EXPECT_EQ(run->type, DWORD(REG_SZ));
    std::wstring expected = L"\"" + this_executable() + L"\" --hidden";
    auto* bytes = reinterpret_cast<const BYTE*>(expected.c_str());
    EXPECT_EQ(run->data, std::vector<BYTE>(bytes, bytes + (expected.size() + 1) * sizeof(wchar_t)));

    auto approved = read(approved_path);
    ASSERT_TRUE(approved) << "no StartupApproved value named МАЛВЕК";
    EXPECT_EQ(approved->type, DWORD(REG_BINARY));
    EXPECT_EQ(approved->data, approved_on);

    EXPECT_EQ(autostart_is_enabled(), true);
}

TEST_F(AutostartRegistry, EnablePassesOverAMissingStartupApprovedKey) {
    create_key(run_path);
    ASSERT_TRUE(autostart_enable());
    EXPECT_TRUE(read(run_path));
    HKEY key = nullptr;
    // Looks for the key itself, not just the value: an empty key left behind would be a failure
    // too.
    EXPECT_NE(RegOpenKeyExW(root_, approved_path, 0, KEY_READ, &key), ERROR_SUCCESS) << "the key was created";
    EXPECT_EQ(autostart_is_enabled(), true);
}

TEST_F(AutostartRegistry, EnablingAnEntrySwitchedOffInTheSettingsSwitchesItOnAgain) {
    put_run_string(L"C:\\old\\malvek.exe --hidden");
    // The last eight bytes are not all zero, which reads as switched off. The assertion below
    // confirms that state, so the later "on" can only come from enabling.
    put(approved_path, REG_BINARY, {0x03, 0, 0, 0, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x01});
    ASSERT_EQ(autostart_is_enabled(), false);
    ASSERT_TRUE(autostart_enable());
    EXPECT_EQ(read(approved_path)->data, approved_on);
    EXPECT_EQ(autostart_is_enabled(), true);
}

TEST_F(AutostartRegistry, DisableDeletesOnlyTheRunValueAndFailsWhenThereIsNone) {
    create_key(run_path);
    create_key(approved_path);
    ASSERT_TRUE(autostart_enable());
    ASSERT_TRUE(autostart_disable());
    EXPECT_FALSE(read(run_path));
    auto approved = read(approved_path);
    ASSERT_TRUE(approved) << "disable removed the StartupApproved value";
    EXPECT_EQ(approved->data, approved_on);
    EXPECT_EQ(autostart_is_enabled(), false);

    // The Run key is still there and only the value is gone, so this shows that a missing value is
    // reported as an error with a text, not passed over.
    auto again = autostart_disable();
    ASSERT_FALSE(again);
    EXPECT_FALSE(again.error().text.empty());
}

// Runs every pairing of the two values through one fixture, clearing the keys between cases.
TEST_F(AutostartRegistry, IsEnabledFollowsTheRunValueAndTheStartupSwitch) {
    struct Case {
        const char* what;
        std::optional<std::pair<DWORD, std::vector<BYTE>>> run;  // nothing: no Run value
        std::optional<std::pair<DWORD, std::vector<BYTE>>> approved;  // nothing: no value
        bool expected;
    };
    auto text = [](const wchar_t* s) {
        auto* b = reinterpret_cast<const BYTE*>(s);
        return std::vector<BYTE>(b, b + (wcslen(s) + 1) * sizeof(wchar_t));
    };
    const auto run_sz = std::make_pair(DWORD(REG_SZ), text(L"\"C:\\m.exe\" --hidden"));
    // The switch is off only when it has at least 8 bytes and its last eight are not all zero. In
    // 03 00 00 00 9A BC ... those eight start at 9A, so it is off; 02 with a final 01 is off too,
    // so the first byte does not decide. Seven bytes are too few and count as on. Without a string
    // in the Run value the switch does not matter.
    const Case cases[] = {
        {"Run value, no StartupApproved value", run_sz, std::nullopt, true},
        {"Run value, switch on (02 + zeros)", run_sz, std::make_pair(DWORD(REG_BINARY), approved_on), true},
        {"Run value, switched off (last 8 bytes not zero)", run_sz,
         std::make_pair(DWORD(REG_BINARY), std::vector<BYTE>{0x03, 0, 0, 0, 0x9A, 0xBC, 0, 0, 0, 0, 0, 0}), false},
        {"Run value, switched off in the very last byte", run_sz,
         std::make_pair(DWORD(REG_BINARY), std::vector<BYTE>{0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), false},
        {"Run value, switch of 7 bytes counts as on", run_sz,
         std::make_pair(DWORD(REG_BINARY), std::vector<BYTE>{0x03, 1, 1, 1, 1, 1, 1}), true},
        {"Run value, empty switch counts as on", run_sz, std::make_pair(DWORD(REG_BINARY), std::vector<BYTE>{}), true},
        {"Run value, 8-byte switch of zeros", run_sz, std::make_pair(DWORD(REG_BINARY), std::vector<BYTE>(8, 0)), true},
        {"Run value as an expandable string", std::make_pair(DWORD(REG_EXPAND_SZ), text(L"%TEMP%\\m.exe")), std::nullopt,
         true},
        {"Run value not a string", std::make_pair(DWORD(REG_DWORD), std::vector<BYTE>{1, 0, 0, 0}), std::nullopt, false},
        {"Run value binary, switch on", std::make_pair(DWORD(REG_BINARY), text(L"C:\\m.exe")),
         std::make_pair(DWORD(REG_BINARY), approved_on), false},
        {"no Run value, switch on", std::nullopt, std::make_pair(DWORD(REG_BINARY), approved_on), false},
    };
    for (const Case& c : cases) {
        // Both paths lie under SOFTWARE, so this removes whatever the case before wrote.
        RegDeleteTreeW(root_, L"SOFTWARE");
        // The Run key must exist even for the case without a value, since the query fails when it
        // cannot open the key.
        create_key(run_path);
        if (c.run) put(run_path, c.run->first, c.run->second);
        // With nothing to put, the StartupApproved key stays missing as well, so those cases cover
        // an absent key and not only an absent value.
        if (c.approved) put(approved_path, c.approved->first, c.approved->second);
        auto enabled = autostart_is_enabled();
        ASSERT_TRUE(enabled) << c.what << ": " << enabled.error().text;
        EXPECT_EQ(*enabled, c.expected) << c.what;
    }
}

// A missing Run key is an error, unlike a key without the value, which reads as "not enabled".
TEST_F(AutostartRegistry, QueriesFailWhenTheRunKeyCannotBeOpened) {
    // The redirected hive starts empty: there is no Run key to open.
    auto enabled = autostart_is_enabled();
    ASSERT_FALSE(enabled);
    EXPECT_NE(enabled.error().text.find("Run key"), std::string::npos) << enabled.error().text;
    EXPECT_FALSE(autostart_disable());
}

TEST_F(AutostartRegistry, EnableFailsWhenTheRunKeyRefusesWriting) {
    create_key(run_path);
    HKEY run = nullptr;
    // Full access includes the right to change the key's DACL, which RegSetKeySecurity needs on
    // this handle.
    ASSERT_EQ(RegOpenKeyExW(root_, run_path, 0, KEY_ALL_ACCESS, &run), ERROR_SUCCESS);
    // Reading allowed, writing not: a DACL that grants everyone KEY_READ only.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The P protects the DACL from inheritance, so no grant from the parent key can bring write
    // access back.
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;KR;;;WD)", SDDL_REVISION_1,
                                                                     &descriptor, nullptr));
    ASSERT_EQ(RegSetKeySecurity(run, DACL_SECURITY_INFORMATION, descriptor), ERROR_SUCCESS);
    LocalFree(descriptor);
    // Access is checked when a key is opened, so this handle keeps its full rights; the calls
    // below open the key anew and meet the new DACL.
    RegCloseKey(run);

    auto enabled = autostart_enable();
    ASSERT_FALSE(enabled) << "the Run value was written through a read-only key";
    EXPECT_NE(enabled.error().text.find("Run key"), std::string::npos) << enabled.error().text;
    EXPECT_FALSE(read(run_path));
    EXPECT_FALSE(autostart_disable());
    // Reading is still allowed, so the query succeeds and answers false instead of failing.
    EXPECT_EQ(autostart_is_enabled(), false);
}

}  // namespace
}  // namespace malvek::platform
