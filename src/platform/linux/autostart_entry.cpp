#include "platform/linux/autostart_entry.hpp"

#include <glib.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "identity.hpp"
#include "platform/linux/glib_error.hpp"
#include "platform/posix/os_error.hpp"

namespace malvek::platform::linux_desktop {
namespace {

// A string value of a desktop entry: backslash and the control characters the format names.
std::string escape_string_value(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

std::string quote_exec_argument(std::string_view argument) {
    std::string out = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';  // a literal percent sign is "%%" in Exec
        out += c;
    }
    out += '"';
    return out;
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

Result<std::filesystem::path> autostart_dir(std::optional<std::string_view> xdg_config_home,
                                            std::optional<std::string_view> home) {
    if (xdg_config_home && !xdg_config_home->empty() && xdg_config_home->front() == '/') {
        return std::filesystem::path(*xdg_config_home) / "autostart";
    }
    if (home && !home->empty()) return std::filesystem::path(*home) / ".config" / "autostart";
    return fail("neither XDG_CONFIG_HOME nor HOME gives a configuration folder");
}

std::string exec_value_for(std::string_view program, std::string_view argument) {
    return escape_string_value(quote_exec_argument(program) + " " + std::string(argument));
}

std::string autostart_entry_text(std::string_view program) {
    std::string text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=";
    text += identity::product_name;
    text += "\n";
    // An entry left behind by a removed program names a missing file here, and starts nothing.
    text += "TryExec=" + escape_string_value(program) + "\n";
    text += "Exec=" + exec_value_for(program, "--hidden") + "\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    return text;
}

Result<> write_autostart_entry(const std::filesystem::path& file, std::string_view program) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return fail(file.parent_path().string() + ": " + ec.message());

    std::string temp = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return fail(temp + ": " + errno_text(errno));
    // mkstemp makes the file private; an entry is an ordinary readable file.
    (void)::fchmod(fd, 0644);
    std::string text = autostart_entry_text(program);
    bool written = write_all(fd, text) && ::fsync(fd) == 0;
    int write_errno = errno;
    if (::close(fd) != 0 && written) {
        written = false;
        write_errno = errno;
    }
    if (!written) {
        ::unlink(temp.c_str());
        return fail(temp + ": " + errno_text(write_errno));
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return fail(file.string() + ": " + errno_text(err));
    }
    return {};
}

Result<bool> autostart_entry_enabled(const std::filesystem::path& file) {
    if (::access(file.c_str(), F_OK) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return false;
        return fail(file.string() + ": " + errno_text(errno));
    }
    gchar* contents = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (!g_file_get_contents(file.c_str(), &contents, &length, &error))
        return std::unexpected(take_glib_error(error, "cannot read the entry"));
    GKeyFile* keys = g_key_file_new();
    bool parsed = g_key_file_load_from_data(keys, contents, length, G_KEY_FILE_NONE, &error) != FALSE;
    g_free(contents);
    if (!parsed) {
        g_error_free(error);
        g_key_file_free(keys);
        // A file that is there but is no valid entry starts nothing at login: it reads as off,
        // and the next enable replaces it.
        return false;
    }
    auto flag = [&](const char* key) -> std::optional<bool> {
        GError* e = nullptr;
        gboolean value = g_key_file_get_boolean(keys, "Desktop Entry", key, &e);
        if (e) {
            g_error_free(e);
            return std::nullopt;
        }
        return value != FALSE;
    };
    bool hidden = flag("Hidden").value_or(false);
    bool gnome_enabled = flag("X-GNOME-Autostart-enabled").value_or(true);
    // An entry whose TryExec program is gone (one written while an update had replaced the
    // running file named "... (deleted)") starts nothing: it reads as off, and the next enable
    // rewrites it.
    bool installed = true;
    if (gchar* try_exec = g_key_file_get_string(keys, "Desktop Entry", "TryExec", nullptr)) {
        gchar* found = g_find_program_in_path(try_exec);
        installed = found != nullptr;
        g_free(found);
        g_free(try_exec);
    }
    g_key_file_free(keys);
    return !hidden && gnome_enabled && installed;
}

Result<> remove_autostart_entry(const std::filesystem::path& file) {
    if (::unlink(file.c_str()) != 0) return fail(file.string() + ": " + errno_text(errno));
    return {};
}

}  // namespace malvek::platform::linux_desktop
