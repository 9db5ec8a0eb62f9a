// Finding the installed WebView2 runtime through the registry, against values this test writes
// under a key of its own (never the real updater's keys).
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/windows/com_callback.hpp"
#include "platform/windows/webview2_loader.hpp"
#include "support/child_mode.hpp"

namespace {

namespace fs = std::filesystem;
using malvek::platform::webview2::channel_guids;
using malvek::platform::webview2::embedded_browser_dll;
using malvek::platform::webview2::find_installed_runtime;
using malvek::platform::webview2::parse_runtime_version;

TEST(WebView2RuntimeVersion, ParsesFourNumbersAndNothingElse) {
    struct Case {
        const wchar_t* name;
        bool valid;
        std::array<int, 4> parts;
    };
    const Case cases[] = {
        {L"120.0.2210.91", true, {120, 0, 2210, 91}},
        {L"86.0.616.0", true, {86, 0, 616, 0}},
        {L"120.0.2210", false, {}},
        {L"120.0.2210.91.1", false, {}},
        {L"120.0.2210.x", false, {}},
        {L"120..2210.91", false, {}},
        {L"", false, {}},
        {L"Application", false, {}},
        {L"120.0.2210.91 ", false, {}},
        {L"-1.0.0.0", false, {}},
    };
    for (const auto& c : cases) {
        auto parsed = parse_runtime_version(c.name);
        EXPECT_EQ(parsed.has_value(), c.valid) << fs::path(c.name).string();
        if (parsed && c.valid) EXPECT_EQ(*parsed, c.parts) << fs::path(c.name).string();
    }
}

// A scratch ClientState key and a scratch folder of runtime installs, both removed afterwards.
class RuntimeRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        key_ = L"SOFTWARE\\MalvekTest\\" + std::to_wstring(GetCurrentProcessId()) + L"\\ClientState";
        folder_ = fs::temp_directory_path() / ("malvek-runtime-" + std::to_string(GetCurrentProcessId()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override {
        for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
            RegDeleteTreeW(root, (L"SOFTWARE\\MalvekTest\\" + std::to_wstring(GetCurrentProcessId())).c_str());
        }
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // A runtime folder named `version`, with its embedding DLL when `complete`.
    fs::path install(const std::wstring& channel_dir, const std::wstring& version, bool complete = true) {
        fs::path version_folder = folder_ / channel_dir / version;
        fs::create_directories(version_folder);
        if (complete) {
            fs::create_directories(embedded_browser_dll(version_folder).parent_path());
            std::ofstream(embedded_browser_dll(version_folder)) << "MZ";
        }
        return version_folder;
    }

    // Writes EBWebView for `channel` under `root` in the view the lookup reads; false when the
    // hive cannot be written (HKLM without administrator rights).
    bool record(HKEY root, std::wstring_view channel, const std::wstring& value) {
        HKEY handle = nullptr;
        std::wstring path = key_ + L"\\" + std::wstring(channel);
        if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY, nullptr, &handle,
                            nullptr) != ERROR_SUCCESS) {
            return false;
        }
        LSTATUS status = RegSetValueExW(handle, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                        DWORD((value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(handle);
        return status == ERROR_SUCCESS;
    }

    std::optional<fs::path> find() const {
        const HKEY roots[] = {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER};
        return find_installed_runtime(roots, key_);
    }

    std::wstring key_;
    fs::path folder_;
};

constexpr std::size_t stable = 0, beta = 1, canary = 3;

TEST_F(RuntimeRegistry, NothingRecordedFindsNothing) { EXPECT_FALSE(find()); }

TEST_F(RuntimeRegistry, FindsAPerUserInstall) {
    fs::path runtime = install(L"user", L"120.0.2210.91");
    ASSERT_TRUE(record(HKEY_CURRENT_USER, channel_guids[stable], runtime.wstring()));
    ASSERT_TRUE(find());
    EXPECT_EQ(*find(), runtime);
}

TEST_F(RuntimeRegistry, AcceptsATrailingSeparator) {
    fs::path runtime = install(L"user", L"120.0.2210.91");
    ASSERT_TRUE(record(HKEY_CURRENT_USER, channel_guids[stable], runtime.wstring() + L"\\"));
    ASSERT_TRUE(find());
    EXPECT_EQ(fs::path(*find()).filename(), runtime.filename());
}

TEST_F(RuntimeRegistry, StableIsPreferredOverOtherChannels) {
    fs::path canary_runtime = install(L"canary", L"125.0.1.0");
    fs::path stable_runtime = install(L"stable", L"120.0.2210.91");
    ASSERT_TRUE(record(HKEY_CURRENT_USER, channel_guids[canary], canary_runtime.wstring()));
    ASSERT_TRUE(record(HKEY_CURRENT_USER, channel_guids[stable], stable_runtime.wstring()));
    EXPECT_EQ(find(), stable_runtime);
}

TEST_F(RuntimeRegistry, SkipsEntriesThatCannotBeUsed) {
    struct Case {
        const wchar_t* what;
        std::wstring stable_value;
    };
    fs::path beta_runtime = install(L"beta", L"121.0.2277.4");
    ASSERT_TRUE(record(HKEY_CURRENT_USER, channel_guids[beta], beta_runtime.wstring()));
    const Case cases[] = {
        {L"older than the oldest supported runtime", install(L"old", L"86.0.615.99").wstring()},
        {L"left behind without its DLL", install(L"gone", L"120.0.2210.91", false).wstring()},
        {L"a folder that is not a version", install(L"odd", L"Application").wstring()},
        {L"a folder that does not exist", (folder_ / L"missing" / L"120.0.2210.91").wstring()},
        {L"empty", L""},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(record(HKEY_CURRENT_USER, channel_guids[stable], c.stable_value));
        EXPECT_EQ(find(), beta_runtime) << fs::path(c.what).string();
    }
}

TEST_F(RuntimeRegistry, MachineWideInstallComesBeforePerUser) {
    fs::path machine = install(L"machine", L"119.0.2151.97");
    fs::path user = install(L"user", L"120.0.2210.91");
    if (!record(HKEY_LOCAL_MACHINE, channel_guids[stable], machine.wstring())) {
        GTEST_SKIP() << "HKLM is not writable for this user";
    }
    ASSERT_TRUE(record(HKEY_CURRENT_USER, channel_guids[stable], user.wstring()));
    EXPECT_EQ(find(), machine);
}

// Child: tries to start an environment and writes the error it got (or nothing) to the file named
// by its argument.
MALVEK_CHILD_MODE(start_webview2_environment) {
    using namespace malvek::platform::webview2;
    auto* handler = Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::make(
        iid_environment_completed, [](HRESULT, ICoreWebView2Environment*) { return S_OK; });
    auto started = create_environment(fs::temp_directory_path() / "malvek-webview-data", handler);
    handler->vtbl->Release(handler);
    std::ofstream(fs::path(args.at(0))) << (started ? std::string() : started.error().text);
    return 0;
}

// What create_environment says when run from a copy of this test program in `folder`.
std::string environment_error_from(const fs::path& folder) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    fs::path copy = folder / "loader_probe.exe";
    fs::copy_file(self, copy, fs::copy_options::overwrite_existing);
    fs::path out = folder / "error.txt";
    std::wstring command = L"\"" + copy.wstring() + L"\" --child start_webview2_environment \"" + out.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        return "(could not start the probe)";
    }
    WaitForSingleObject(process.hProcess, 30000);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    std::ifstream in(out);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(RuntimeRegistry, ALoaderBesideTheProgramIsUsedBeforeAnyInstalledRuntime) {
    // Not a DLL at all: the only way to its error is to have chosen it.
    std::ofstream(folder_ / "WebView2Loader.dll") << "not a library";
    std::string with_loader = environment_error_from(folder_);
    EXPECT_NE(with_loader.find("WebView2Loader.dll"), std::string::npos) << with_loader;

    if (find_installed_runtime()) return;  // with a runtime installed the probe below would start it
    fs::remove(folder_ / "WebView2Loader.dll");
    std::string without = environment_error_from(folder_);
    EXPECT_NE(without.find("not installed"), std::string::npos) << without;
}

}  // namespace
