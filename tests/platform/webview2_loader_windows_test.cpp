// Finding the installed WebView2 runtime through the registry, against values this test writes
// under a key of its own (never the real updater's keys).
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/text.hpp"
#include "platform/windows/com_callback.hpp"
#include "platform/windows/webview2_loader.hpp"
#include "support/child_mode.hpp"

namespace {

namespace fs = std::filesystem;
using malvek::platform::webview2::channel_guids;
using malvek::platform::webview2::embedded_browser_dll;
using malvek::platform::webview2::find_installed_runtime;
using malvek::platform::webview2::newest_too_old_runtime;
using malvek::platform::webview2::parse_runtime_version;
using malvek::platform::webview2::create_environment_from;
using malvek::platform::webview2::LoaderOverrides;
using malvek::platform::webview2::OverrideSources;
using malvek::platform::webview2::policy_key;
using malvek::platform::webview2::read_loader_overrides;

TEST(WebView2RuntimeVersion, ParsesFourNumbersAndNothingElse) {
    struct Case {
        const wchar_t* name;
        bool valid;
        std::array<int, 4> parts;
    };
    // The refused names cover too few and too many parts, an empty part, a letter, a sign and a
    // trailing space: the whole name has to be four plain numbers.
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
        // The extra test on parsed keeps a wrongly refused name from being dereferenced; the line
        // above has already reported it.
        if (parsed && c.valid) EXPECT_EQ(*parsed, c.parts) << fs::path(c.name).string();
    }
}

// A scratch ClientState key and a scratch folder of runtime installs, both removed afterwards.
class RuntimeRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs that run at the same time apart. ClientState sits
        // below the id's key, so deleting that one key also removes whatever else a test puts
        // there.
        key_ = L"SOFTWARE\\MalvekTest\\" + std::to_wstring(GetCurrentProcessId()) + L"\\ClientState";
        folder_ = fs::temp_directory_path() / ("malvek-runtime-" + std::to_string(GetCurrentProcessId()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override {
        for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
            RegDeleteTreeW(root, (L"SOFTWARE\\MalvekTest\\" + std::to_wstring(GetCurrentProcessId())).c_str());
        }
        // The overload with an error code does not throw, so a file still in use cannot turn the
        // cleanup into a test failure.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // A runtime folder named `version`, with its embedding DLL when `complete`.
    fs::path install(const std::wstring& channel_dir, const std::wstring& version, bool complete = true) {
        // channel_dir only keeps the folders of one test apart; the lookup learns the path from
        // the registry and reads the version from the last folder name.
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
        // The size is in bytes and counts the terminating null, as REG_SZ requires: a path of 10
        // characters is written as 22 bytes, an empty one as 2.
        LSTATUS status = RegSetValueExW(handle, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                        DWORD((value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(handle);
        return status == ERROR_SUCCESS;
    }

    std::optional<fs::path> find() const {
        // The order is the precedence: the machine's hive is searched before the user's.
        const HKEY roots[] = {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER};
        return find_installed_runtime(roots, key_);
    }

    std::wstring key_;
    fs::path folder_;
};

// Positions in channel_guids, which runs from the most stable channel to the least; position 2 is
// not used by these tests.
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
    // Compares only the last folder name, since two paths that differ by a trailing separator are
    // not equal. With the separator left on, filename() would be empty, so this also shows that
    // the lookup took it off.
    EXPECT_EQ(fs::path(*find()).filename(), runtime.filename());
}

TEST_F(RuntimeRegistry, StableIsPreferredOverOtherChannels) {
    // The canary runtime has the higher version, so the result shows that the channel decides and
    // not the number.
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
    // A usable beta install stays recorded throughout: a bad stable entry must make the search
    // move on to the next channel, not end it.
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
        // Overwrites the same value on each pass, so one bad stable entry is in place at a time.
        ASSERT_TRUE(record(HKEY_CURRENT_USER, channel_guids[stable], c.stable_value));
        EXPECT_EQ(find(), beta_runtime) << fs::path(c.what).string();
    }
}

// Only runtimes too old to use: start-up names the newest of them and says to update it, rather
// than saying that none is installed.
TEST_F(RuntimeRegistry, OnlyAnOldRuntimeIsNamedAsTooOld) {
    ASSERT_TRUE(record(HKEY_CURRENT_USER, channel_guids[stable], install(L"stable", L"85.0.564.68").wstring()));
    ASSERT_TRUE(record(HKEY_CURRENT_USER, channel_guids[beta], install(L"beta", L"86.0.615.99").wstring()));
    ASSERT_TRUE(record(HKEY_CURRENT_USER, channel_guids[canary], install(L"canary", L"84.0.1.0", false).wstring()));
    const HKEY roots[] = {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER};
    EXPECT_FALSE(find());
    EXPECT_EQ(newest_too_old_runtime(roots, key_), (std::array<int, 4>{86, 0, 615, 99}));

    // folder_ plays the program's folder and holds no WebView2Loader.dll, so the outcome rests on
    // the registry lookup. The start fails before a completion handler could matter, hence the
    // null.
    auto started = create_environment_from(folder_, OverrideSources{}, roots, key_, folder_ / "data", nullptr);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, malvek::ErrorKind::unavailable) << "start-up says where to get a runtime";
    EXPECT_EQ(started.error().text,
              "the WebView2 runtime 86.0.615.99 is older than 86.0.616.0, the oldest the shell works with: update it");
}

TEST_F(RuntimeRegistry, MachineWideInstallComesBeforePerUser) {
    // The machine's version is the older one, so the result shows that the hive outranks the
    // version within a channel.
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
    // Gives up the reference that make returned; a start still under way has to hold a reference
    // of its own.
    handler->vtbl->Release(handler);
    // An empty file therefore means that the start succeeded.
    std::ofstream(fs::path(args.at(0))) << (started ? std::string() : started.error().text);
    return 0;
}

// What create_environment says when run from a copy of this test program in `folder`.
std::string environment_error_from(const fs::path& folder) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    // The loader DLL is looked for beside the running program, so the probe must be a copy that
    // runs from the folder under test.
    fs::path copy = folder / "loader_probe.exe";
    fs::copy_file(self, copy, fs::copy_options::overwrite_existing);
    fs::path out = folder / "error.txt";
    // Both paths are quoted because a temporary folder's path may contain spaces. The string is
    // not const because CreateProcessW may write to its command line.
    std::wstring command = L"\"" + copy.wstring() + L"\" --child start_webview2_environment \"" + out.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        // This text matches none of the expected messages, so the calling test fails and prints
        // it.
        return "(could not start the probe)";
    }
    // The wait ends after 30 seconds at the latest. A probe that has written nothing by then gives
    // an empty string, which fails the caller's search for a message.
    WaitForSingleObject(process.hProcess, 30000);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    std::ifstream in(out);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(RuntimeRegistry, ALoaderBesideTheProgramThatDoesNotLoadFallsBackToTheInstalledRuntime) {
    if (find_installed_runtime()) GTEST_SKIP() << "a runtime is installed: the probe would start it";
    // Not a DLL at all: before, start-up failed on it; now the installed runtime is looked for.
    std::ofstream(folder_ / "WebView2Loader.dll") << "not a library";
    std::string with_broken_loader = environment_error_from(folder_);
    // The message must be about the missing runtime; one that names the DLL would mean that the
    // broken loader had ended the start.
    EXPECT_NE(with_broken_loader.find("not installed"), std::string::npos) << with_broken_loader;
    EXPECT_EQ(with_broken_loader.find("WebView2Loader.dll"), std::string::npos) << with_broken_loader;
}

TEST_F(RuntimeRegistry, TheReleaseChannelPreferenceReversesTheSearch) {
    fs::path canary_runtime = install(L"canary", L"125.0.1.0");
    fs::path stable_runtime = install(L"stable", L"120.0.2210.91");
    ASSERT_TRUE(record(HKEY_CURRENT_USER, channel_guids[canary], canary_runtime.wstring()));
    ASSERT_TRUE(record(HKEY_CURRENT_USER, channel_guids[stable], stable_runtime.wstring()));
    const HKEY roots[] = {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER};
    // The same two installs give opposite answers, so the flag alone turns the order of the
    // channels round.
    EXPECT_EQ(find_installed_runtime(roots, key_, true), canary_runtime);
    EXPECT_EQ(find_installed_runtime(roots, key_, false), stable_runtime);
}

// The loader's overrides against a scratch policy tree (two keys standing for HKLM and HKCU) and
// this process's environment, and where they lead the start of an environment: the stand-in
// runtime records which entry point was called with what.
class LoaderOverridesTest : public RuntimeRegistry {
protected:
    void SetUp() override {
        // Must come first: the paths below are built from folder_, which the base class sets and
        // empties.
        RuntimeRegistry::SetUp();
        for (const wchar_t* name : variables) {
            // Variables set on the developer's machine would override what a test sets up, so each
            // is remembered and then removed.
            saved_.emplace_back(name, read_variable(name));
            SetEnvironmentVariableW(name, nullptr);
        }
        const std::wstring base = L"SOFTWARE\\MalvekTest\\" + std::to_wstring(GetCurrentProcessId());
        RegCreateKeyExW(HKEY_CURRENT_USER, (base + L"\\machine").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &machine_, nullptr);
        RegCreateKeyExW(HKEY_CURRENT_USER, (base + L"\\user").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &user_,
                        nullptr);
        // The order in both lists is the precedence that the policy test checks: machine before
        // user, then the program's own name before the wildcard.
        sources_.roots = {machine_, user_};
        sources_.app_ids = {L"malvek.exe", L"*"};
        exe_dir_ = folder_ / "program";
        fs::create_directories(exe_dir_);
        record_file_ = folder_ / "calls.txt";
        SetEnvironmentVariableW(L"MALVEK_STANDIN_WEBVIEW2_RECORD", record_file_.c_str());
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"MALVEK_STANDIN_WEBVIEW2_RECORD", nullptr);
        // A null value deletes the variable, which restores one that was not set before the test.
        for (auto& [name, value] : saved_) SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
        if (machine_) RegCloseKey(machine_);
        if (user_) RegCloseKey(user_);
        // Runs last, so the two policy keys are closed before the tree that holds them is deleted.
        RuntimeRegistry::TearDown();
    }

    static std::optional<std::wstring> read_variable(const wchar_t* name) {
        wchar_t value[2048];
        DWORD n = GetEnvironmentVariableW(name, value, 2048);
        // The call returns 0 for a missing variable and for an empty one, so both come back as
        // nullopt.
        return n ? std::optional<std::wstring>(std::wstring(value, n)) : std::nullopt;
    }

    void set_policy(HKEY root, const wchar_t* setting, const wchar_t* app, const std::wstring& value,
                    DWORD type = REG_SZ) {
        HKEY key = nullptr;
        // The setting is a subkey and the program's name is the value inside it. Policies go into
        // the 64-bit view, while record writes installs into the 32-bit one.
        ASSERT_EQ(RegCreateKeyExW(root, (std::wstring(policy_key) + L"\\" + setting).c_str(), 0, nullptr, 0,
                                  KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        if (type == REG_DWORD) {
            // The number arrives as text, so L"1" is stored as the DWORD 1 and callers can use one
            // parameter for all types.
            DWORD number = std::stoul(value);
            RegSetValueExW(key, app, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
        } else {
            RegSetValueExW(key, app, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                           DWORD((value.size() + 1) * sizeof(wchar_t)));
        }
        RegCloseKey(key);
    }

    LoaderOverrides read() const { return read_loader_overrides(sources_, exe_dir_); }

    // A copy of the stand-in runtime DLL at `where`.
    static void place_standin(const fs::path& where) {
        fs::create_directories(where.parent_path());
        // One DLL serves as runtime and as loader; the first field of its record tells which of
        // its entry points was called.
        fs::copy_file(fs::path(MALVEK_STANDIN_WEBVIEW2_RUNTIME), where, fs::copy_options::overwrite_existing);
    }
    // A fixed-version runtime folder holding the stand-in as its embedding DLL.
    fs::path fixed_runtime(const std::wstring& name) {
        fs::path folder = folder_ / name;
        place_standin(embedded_browser_dll(folder));
        return folder;
    }

    // Starts an environment as the shell would from `exe_dir_`; the calls recorded, or the error.
    std::string start(const fs::path& user_data = L"C:\\given\\data") {
        std::error_code ignored;
        // Removes the record of an earlier start, so the text returned comes from this start
        // alone.
        fs::remove(record_file_, ignored);
        const HKEY install_roots[] = {HKEY_CURRENT_USER};
        auto started = create_environment_from(exe_dir_, sources_, install_roots, key_, user_data, nullptr);
        // The prefix keeps a failure from being taken for a recorded call, which begins with
        // runtime or loader.
        if (!started) return "error: " + started.error().text;
        std::ifstream in(record_file_);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static constexpr const wchar_t* variables[] = {L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"WEBVIEW2_USER_DATA_FOLDER",
                                                   L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE"};
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
    HKEY machine_ = nullptr, user_ = nullptr;
    OverrideSources sources_;
    fs::path exe_dir_, record_file_;
};

// value() throws when the path cannot be turned into UTF-8, which ends the test with an error.
std::string utf8(const fs::path& path) { return malvek::platform::path_to_utf8(path).value(); }

TEST_F(LoaderOverridesTest, NothingSetOverridesNothing) {
    auto overrides = read();
    EXPECT_FALSE(overrides.browser_folder);
    EXPECT_FALSE(overrides.user_data_folder);
    EXPECT_FALSE(overrides.least_stable_first);
}

TEST_F(LoaderOverridesTest, PolicyValuesInTheirOrderMachineBeforeUserTheProgramBeforeEveryProgram) {
    // The values are added from the weakest to the strongest, so each read shows that the newest
    // one takes over. The machine's wildcard beats even the user's entry for this very program:
    // the root is compared before the name.
    set_policy(user_, L"BrowserExecutableFolder", L"*", L"C:\\user\\any");
    EXPECT_EQ(read().browser_folder, fs::path(L"C:\\user\\any"));
    set_policy(user_, L"BrowserExecutableFolder", L"malvek.exe", L"C:\\user\\ours");
    EXPECT_EQ(read().browser_folder, fs::path(L"C:\\user\\ours"));
    set_policy(machine_, L"BrowserExecutableFolder", L"*", L"C:\\machine\\any");
    EXPECT_EQ(read().browser_folder, fs::path(L"C:\\machine\\any"));
    set_policy(machine_, L"BrowserExecutableFolder", L"other.exe", L"C:\\machine\\theirs");
    EXPECT_EQ(read().browser_folder, fs::path(L"C:\\machine\\any")) << "another program's value";

    set_policy(user_, L"UserDataFolder", L"*", L"relative\\data");
    EXPECT_EQ(read().user_data_folder, exe_dir_ / L"relative\\data") << "relative to the program's folder";
    // REG_EXPAND_SZ has its variables expanded before use, so the result is an absolute path and
    // is not put under the program's folder.
    set_policy(user_, L"UserDataFolder", L"malvek.exe", L"%SystemRoot%\\data", REG_EXPAND_SZ);
    wchar_t system_root[MAX_PATH];
    GetEnvironmentVariableW(L"SystemRoot", system_root, MAX_PATH);
    EXPECT_EQ(read().user_data_folder, fs::path(std::wstring(system_root) + L"\\data"));

    set_policy(user_, L"ReleaseChannelPreference", L"*", L"1", REG_DWORD);
    EXPECT_TRUE(read().least_stable_first);
    // The user's value still asks for the reverse order, so false here proves that the machine's
    // value was read. It is a string while the user's is a DWORD: both types have to work.
    set_policy(machine_, L"ReleaseChannelPreference", L"malvek.exe", L"0");
    EXPECT_FALSE(read().least_stable_first);
}

TEST_F(LoaderOverridesTest, AVariableComesBeforeThePolicyForItsOwnSettingOnly) {
    set_policy(machine_, L"BrowserExecutableFolder", L"*", L"C:\\policy\\runtime");
    set_policy(machine_, L"UserDataFolder", L"*", L"C:\\policy\\data");
    // Policy and variable disagree on purpose, so the true expected below can only come from the
    // variable.
    set_policy(machine_, L"ReleaseChannelPreference", L"*", L"0");
    SetEnvironmentVariableW(L"WEBVIEW2_USER_DATA_FOLDER", L"C:\\variable\\data");
    SetEnvironmentVariableW(L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", L"1");
    auto overrides = read();
    EXPECT_EQ(overrides.browser_folder, fs::path(L"C:\\policy\\runtime"));
    EXPECT_EQ(overrides.user_data_folder, fs::path(L"C:\\variable\\data"));
    EXPECT_TRUE(overrides.least_stable_first);
    SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"C:\\variable\\runtime");
    EXPECT_EQ(read().browser_folder, fs::path(L"C:\\variable\\runtime"));
}

TEST_F(LoaderOverridesTest, AFixedRuntimeFromPolicyIsUsedAsGivenWithTheOverriddenUserData) {
    fs::path pinned = fixed_runtime(L"pinned runtime");  // not a version folder: used as given
    // The two overrides come from different roots and names, which shows that each setting is
    // resolved by itself. The folder start passes, C:\given\data, must not appear in the record.
    set_policy(machine_, L"BrowserExecutableFolder", L"*", pinned.wstring());
    set_policy(user_, L"UserDataFolder", L"malvek.exe", L"D:\\policy data");
    EXPECT_EQ(start(), "runtime|1|1|D:\\policy data|ru-RU\n");
    // A second start in the same process has to make the same call again.
    EXPECT_EQ(start(), "runtime|1|1|D:\\policy data|ru-RU\n") << "the same again";
}

TEST_F(LoaderOverridesTest, AFixedRuntimeFromTheVariableWinsOverTheInstalledOne) {
    fs::path stable_runtime = install(L"stable", L"120.0.2210.91");
    // Replaces the two-byte placeholder from install with a DLL that can be loaded, since this
    // test starts the runtime it finds.
    place_standin(embedded_browser_dll(stable_runtime));
    ASSERT_TRUE(record(HKEY_CURRENT_USER, channel_guids[stable], stable_runtime.wstring()));
    EXPECT_EQ(start(), "runtime|1|0|C:\\given\\data|ru-RU\n") << "the installed runtime, with the shell's folder";

    fs::path pinned = fixed_runtime(L"fixed");
    SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", pinned.c_str());
    // The installed runtime is still recorded, so the third field changing from 0 to 1 shows that
    // the fixed folder was used in its place.
    EXPECT_EQ(start(), "runtime|1|1|C:\\given\\data|ru-RU\n");
}

TEST_F(LoaderOverridesTest, ABrokenLoaderBesideTheProgramFallsBackAWorkingOneIsUsed) {
    std::ofstream(exe_dir_ / "WebView2Loader.dll") << "not a library";
    std::string broken = start();
    // No runtime is recorded at this point, so falling back from the broken loader ends in the
    // message that none is installed.
    EXPECT_NE(broken.find("not installed"), std::string::npos) << broken;

    fs::path pinned = fixed_runtime(L"fixed");
    SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", pinned.c_str());
    // The broken loader is still in place: the fallback has to honour the overrides as well.
    EXPECT_EQ(start(), "runtime|1|1|C:\\given\\data|ru-RU\n");

    fs::remove(exe_dir_ / "WebView2Loader.dll");
    place_standin(exe_dir_ / "WebView2Loader.dll");
    // With a loader that works, the call goes to it and not straight to the runtime's DLL, and the
    // pinned folder is handed over as an argument.
    EXPECT_EQ(start(), "loader|" + utf8(pinned) + "|C:\\given\\data|ru-RU\n") << "the loader is told the overrides too";
}

}  // namespace
