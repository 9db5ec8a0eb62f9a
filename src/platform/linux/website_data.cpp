/*
 * Builds one WebKit context that keeps site data, cache and cookies in a folder under the shell's
 * data directory, and gives that same context to every caller.
 */
#include "platform/linux/website_data.hpp"

#include <filesystem>
#include <system_error>

#include "platform/paths.hpp"

namespace malvek::platform::linux_desktop {
namespace {

namespace fs = std::filesystem;

WebKitWebContext* make_web_context() {
    auto data_dir = shell_data_dir();
    // This context belongs to WebKit, unlike the one made below, so callers must not release
    // either.
    if (!data_dir) return webkit_web_context_get_default();
    const fs::path folder = *data_dir / "webview";
    std::error_code ec;
    fs::create_directories(folder, ec);
    // Cookies hold logins: nobody else may read them.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);

    WebKitWebsiteDataManager* manager =
        webkit_website_data_manager_new("base-data-directory", folder.c_str(), "base-cache-directory",
                                        (folder / "cache").c_str(), nullptr);
    // The cookie store is set on the manager before a context exists, so no view can load a page
    // ahead of it.
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                 (folder / "cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);  // the context holds it
    return context;
}

}  // namespace

WebKitWebContext* shell_web_context() {
    // The static is initialised by the first call, which also creates the folder; later calls only
    // return the pointer.
    static WebKitWebContext* const context = make_web_context();  // never released: views use it to the end
    return context;
}

}  // namespace malvek::platform::linux_desktop
