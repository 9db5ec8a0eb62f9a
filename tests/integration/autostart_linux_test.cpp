// The XDG autostart entry: where it goes, what it holds, how it reads back.
#include <gtest/gtest.h>

#include <gio/gdesktopappinfo.h>
#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/autostart.hpp"
#include "platform/linux/autostart_entry.hpp"
#include "platform/paths.hpp"

namespace fs = std::filesystem;
using namespace malvek::platform;
using namespace malvek::platform::linux_desktop;

namespace {

// Each test passes its own name and gets a folder emptied first, so files of an earlier run cannot
// satisfy an existence or content check. The folder is left in place when the test ends.
fs::path fresh_dir(const std::string& name) {
    fs::path dir = fs::path(MALVEK_BINARY_DIR) / "test-scratch" / "autostart" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// A file that cannot be opened reads as an empty string rather than a failure, so a test that
// needs the file to exist checks that separately.
std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    // The stream is a temporary that closes at the end of the statement, so the text is written
    // out before the next call reads the file.
    std::ofstream(file, std::ios::binary) << text;
}

// The program and arguments the entry's Exec line starts, read the way GLib's launcher reads it:
// string unescaping, "%%" to "%", then the shell-style quoting rules of the format.
std::vector<std::string> exec_argv(const fs::path& entry) {
    GKeyFile* keys = g_key_file_new();
    GError* error = nullptr;
    EXPECT_TRUE(g_key_file_load_from_file(keys, entry.c_str(), G_KEY_FILE_NONE, &error));
    // This read already undoes the key file's own escapes. The file text "/a b/\\$x" with its
    // quotes comes back with a single backslash before the dollar sign, and the shell-style parse
    // below then turns it into the plain path /a b/$x.
    char* exec = g_key_file_get_string(keys, "Desktop Entry", "Exec", &error);
    g_key_file_free(keys);
    if (!exec) {
        ADD_FAILURE() << "no Exec: " << (error ? error->message : "");
        return {};
    }
    std::string line;
    // The first percent sign of a pair is copied and the second skipped, so "100%%" becomes
    // "100%". A lone percent sign is copied unchanged.
    for (const char* p = exec; *p; ++p) {
        line += *p;
        if (p[0] == '%' && p[1] == '%') ++p;
    }
    g_free(exec);
    int argc = 0;
    char** argv = nullptr;
    // This splits and unquotes but expands no variables, so $HOME inside a path has to come out as
    // those literal characters.
    if (!g_shell_parse_argv(line.c_str(), &argc, &argv, &error)) {
        ADD_FAILURE() << "Exec does not parse: " << line << ": " << error->message;
        return {};
    }
    std::vector<std::string> out(argv, argv + argc);
    g_strfreev(argv);
    return out;
}

// The yes/no answer, or nothing when the query failed.
std::optional<bool> answer(const malvek::Result<bool>& result) {
    // Keeps three outcomes apart: on, off and failed. A comparison with optional(false) therefore
    // fails when the query itself went wrong, which a plain truth test would not show.
    if (!result) return std::nullopt;
    return *result;
}

// The environment belongs to the whole test process, so each change is undone when the scope ends,
// even when an assertion leaves the test early. The name is kept as a pointer and must outlive the
// object; the callers pass string literals.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // The old value is copied before setenv runs, because the pointer from getenv may no
        // longer be valid afterwards.
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        // A variable that was unset is removed again rather than set to empty, since the two can
        // mean different things to its readers.
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace

TEST(LinuxAutostart, EnableWritesAValidEntryThatStartsThisProgramHidden) {
    fs::path config = fresh_dir("enable");
    ScopedEnv xdg("XDG_CONFIG_HOME", config.string());
    fs::path entry = config / "autostart" / "dev.malvek.desktop.desktop";

    // The config folder exists but holds no autostart folder yet. That has to read as off, not as
    // an error.
    ASSERT_EQ(answer(autostart_is_enabled()), std::optional<bool>(false));
    // The message makes a second attempt to obtain the error text; it is evaluated only when the
    // first one failed.
    ASSERT_TRUE(autostart_enable()) << autostart_enable().error().text;
    ASSERT_TRUE(fs::exists(entry));
    EXPECT_EQ(answer(autostart_is_enabled()), std::optional<bool>(true));

    std::string text = read_text(entry);
    // The line breaks on both sides make this a match of one whole line, so a longer key or a
    // longer value does not pass.
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nName=МАЛВЕК\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nX-GNOME-Autostart-enabled=true\n"), std::string::npos) << text;
    auto self = executable_path();
    ASSERT_TRUE(self);
    EXPECT_EQ(exec_argv(entry), (std::vector<std::string>{self->string(), "--hidden"}));

    // The path is quoted for the shell, and error output is merged in so that the checks below see
    // every message. If the tool is not installed, the shell's nonzero status fails the test.
    std::string command = "desktop-file-validate '" + entry.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    EXPECT_EQ(pclose(pipe), 0) << output;
    // The validator can print warnings and still exit with 0, so the output has to be empty as
    // well.
    EXPECT_EQ(output, "");

    // No temporary file is left beside the entry.
    EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1);
}

TEST(LinuxAutostart, DisableRemovesTheEntryAndFailsWhenThereIsNone) {
    fs::path config = fresh_dir("disable");
    ScopedEnv xdg("XDG_CONFIG_HOME", config.string());
    ASSERT_TRUE(autostart_enable());
    ASSERT_TRUE(autostart_disable());
    EXPECT_FALSE(fs::exists(config / "autostart" / "dev.malvek.desktop.desktop"));
    EXPECT_EQ(answer(autostart_is_enabled()), std::optional<bool>(false));

    // The second call finds nothing to remove. It must report that as an error with a text, not as
    // a success.
    auto again = autostart_disable();
    ASSERT_FALSE(again);
    EXPECT_FALSE(again.error().text.empty());
}

TEST(LinuxAutostart, EntriesSwitchedOffReadAsOffAndEnablingRewritesThem) {
    struct Case {
        const char* name;
        const char* extra_lines;
        bool enabled;
    };
    // Neither key present means on, and either key alone can switch the entry off. A TryExec
    // program that does not exist also reads as off, although no key says so.
    const Case cases[] = {
        {"plain", "", true},
        {"hidden", "Hidden=true\n", false},
        {"hidden-false", "Hidden=false\n", true},
        {"gnome-off", "X-GNOME-Autostart-enabled=false\n", false},
        {"gnome-on", "X-GNOME-Autostart-enabled=true\n", true},
        {"both-off", "Hidden=true\nX-GNOME-Autostart-enabled=false\n", false},
        {"program-there", "TryExec=/bin/true\n", true},
        // Written while an update had replaced the running program: it starts nothing.
        {"program-gone", "TryExec=/usr/lib/malvek/malvek (deleted)\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path config = fresh_dir(std::string("switched-") + c.name);
        ScopedEnv xdg("XDG_CONFIG_HOME", config.string());
        fs::path entry = config / "autostart" / "dev.malvek.desktop.desktop";
        // The extra lines follow Exec directly, so they belong to the same [Desktop Entry] group
        // as the keys before them.
        write_text(entry, std::string("[Desktop Entry]\nType=Application\nName=МАЛВЕК\nExec=/bin/true\n") +
                              c.extra_lines);
        EXPECT_EQ(answer(autostart_is_enabled()), std::optional<bool>(c.enabled));

        ASSERT_TRUE(autostart_enable());
        EXPECT_EQ(answer(autostart_is_enabled()), std::optional<bool>(true));
        // The entry is replaced, not edited, so no old Hidden line survives. The search is
        // case-sensitive, so the --hidden argument in Exec does not match it.
        EXPECT_EQ(read_text(entry).find("Hidden"), std::string::npos);
    }
}

TEST(LinuxAutostart, AFileThatIsNoEntryReadsAsOffAnUnreadableOneIsAnError) {
    fs::path dir = fresh_dir("broken");
    write_text(dir / "garbage.desktop", "this is not a key file\n");
    // Content that does not parse is a definite "off", while a read that fails leaves the answer
    // unknown and must come back as an error.
    EXPECT_EQ(answer(autostart_entry_enabled(dir / "garbage.desktop")), std::optional<bool>(false));
    // A folder where the file should be cannot be read as a file.
    fs::create_directories(dir / "folder.desktop");
    auto folder = autostart_entry_enabled(dir / "folder.desktop");
    ASSERT_FALSE(folder);
    EXPECT_FALSE(folder.error().text.empty());
}

TEST(LinuxAutostart, ExecQuotesPathsWithSpacesAndShellCharacters) {
    // Spaces need the quotes, while the dollar sign, double quote, backtick and backslash need an
    // escape inside them. Percent signs need doubling so that %f is not taken for a field code.
    const std::string programs[] = {
        "/opt/МАЛВЕК Desktop/malvek",
        "/home/u/$HOME/malvek",
        "/tmp/a \"quoted\" `tick` back\\slash/malvek",
        "/tmp/100%/malvek %f",
        "/tmp/tab\there/malvek",
    };
    fs::path dir = fresh_dir("quoting");
    for (const std::string& program : programs) {
        SCOPED_TRACE(program);
        fs::path entry = dir / "dev.malvek.desktop.desktop";
        ASSERT_TRUE(write_autostart_entry(entry, program));
        EXPECT_EQ(exec_argv(entry), (std::vector<std::string>{program, "--hidden"}));
    }
    // The escape is applied twice: once for the quoting inside Exec, giving \$x, and once for the
    // key file string, giving \\$x. The argument needs no quotes.
    EXPECT_EQ(exec_value_for("/a b/$x", "--hidden"), "\"/a b/\\\\$x\" --hidden");
}

// GLib's launcher, like the session's autostart, skips an entry whose TryExec file is gone: the
// entry of a removed package starts nothing. Paths with spaces and non-ASCII letters included.
TEST(LinuxAutostart, AnEntryWhoseProgramIsGoneStartsNothing) {
    fs::path dir = fresh_dir("try-exec");
    // The second name holds a space, Cyrillic letters and one backslash, so TryExec must carry the
    // key file's string escape.
    for (const std::string name : {"malvek", "МАЛВЕК Desktop\\x"}) {
        SCOPED_TRACE(name);
        fs::path program = dir / "bin dir" / name;
        fs::create_directories(program.parent_path());
        // GLib loads the entry only if the program is there and executable, so a real binary is
        // copied in.
        fs::copy_file("/bin/true", program, fs::copy_options::overwrite_existing);
        fs::path entry = dir / "dev.malvek.desktop.desktop";
        ASSERT_TRUE(write_autostart_entry(entry, program.string()));

        GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
        ASSERT_NE(info, nullptr) << read_text(entry);
        char* try_exec = g_desktop_app_info_get_string(info, "TryExec");
        EXPECT_EQ(std::string(try_exec ? try_exec : ""), program.string());
        g_free(try_exec);
        g_object_unref(info);

        // The entry file stays as it was. Only the program goes, so the null result below comes
        // from its absence.
        fs::remove(program);
        info = g_desktop_app_info_new_from_filename(entry.c_str());
        EXPECT_EQ(info, nullptr) << "an entry for a missing program still loads: " << read_text(entry);
        if (info) g_object_unref(info);
    }
}

TEST(LinuxAutostart, FolderFollowsTheBaseDirectoryRules) {
    struct Case {
        // An absent value stands for an unset variable and an empty one for a variable set to
        // nothing. The table expects the same result for both.
        std::optional<std::string_view> xdg, home;
        std::optional<std::string> expected;
    };
    // Only an absolute XDG value is used. A relative one is ignored in favour of the home folder,
    // and with neither usable there is no folder at all.
    const Case cases[] = {
        {"/x/config", "/home/u", "/x/config/autostart"},
        {std::nullopt, "/home/u", "/home/u/.config/autostart"},
        {"", "/home/u", "/home/u/.config/autostart"},
        {"relative/config", "/home/u", "/home/u/.config/autostart"},
        {std::nullopt, std::nullopt, std::nullopt},
        {"", "", std::nullopt},
    };
    for (const Case& c : cases) {
        auto dir = autostart_dir(c.xdg, c.home);
        if (c.expected) {
            ASSERT_TRUE(dir) << *c.expected;
            EXPECT_EQ(dir->string(), *c.expected);
        } else {
            EXPECT_FALSE(dir);
        }
    }
}
