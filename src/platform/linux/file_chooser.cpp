/*
 * Answers the web view's request for files with an asynchronous native dialog. One handler builds
 * and shows the dialog and returns at once; the other passes the chosen names, or a cancel, back
 * to the request. A heap-allocated Choosing links the two and is released with its references once
 * the response is in.
 */
#include "platform/linux/file_chooser.hpp"

#include <vector>

namespace malvek::platform::linux_desktop {
namespace {

// Holds one reference to each object; on_response drops both.
struct Choosing {
    WebKitFileChooserRequest* request;
    GtkFileChooserNative* chooser;
};

void on_response(GtkNativeDialog*, gint response, gpointer data) {
    auto* choosing = static_cast<Choosing*>(data);
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(choosing->chooser));
        std::vector<const gchar*> names;
        for (GSList* it = files; it; it = it->next) names.push_back(static_cast<const gchar*>(it->data));
        // WebKit reads the array up to a null pointer. The strings still belong to `files`, so the
        // list is freed after the call.
        names.push_back(nullptr);
        webkit_file_chooser_request_select_files(choosing->request, names.data());
        g_slist_free_full(files, g_free);
    } else {
        // Any response but accept lands here, closing the dialog included, so the request is
        // always answered.
        webkit_file_chooser_request_cancel(choosing->request);
    }
    g_object_unref(choosing->request);
    g_object_unref(choosing->chooser);
    delete choosing;
}

gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer window) {
    const bool several = webkit_file_chooser_request_get_select_multiple(request);
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(several ? "Выбор файлов" : "Выбор файла", GTK_WINDOW(window),
                                    GTK_FILE_CHOOSER_ACTION_OPEN, "_Открыть", "_Отмена");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), several);
    // The field's accept="..." as the engine gives it, and every file besides.
    if (GtkFileFilter* wanted = webkit_file_chooser_request_get_mime_types_filter(request)) {
        gtk_file_filter_set_name(wanted, "Подходящие файлы");
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), wanted);
        GtkFileFilter* all = gtk_file_filter_new();
        gtk_file_filter_set_name(all, "Все файлы");
        gtk_file_filter_add_pattern(all, "*");
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), all);
    }
    // Only the first of the files chosen earlier is preselected, even in a field that takes
    // several.
    if (const gchar* const* selected = webkit_file_chooser_request_get_selected_files(request); selected && *selected)
        gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), selected[0]);
    // The extra reference keeps the request alive after this handler returns, until the user
    // answers.
    auto* choosing = new Choosing{WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(request)), chooser};
    g_signal_connect(chooser, "response", G_CALLBACK(on_response), choosing);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    // TRUE keeps WebKit from opening its own chooser.
    return TRUE;
}

}  // namespace

void use_native_file_chooser(GtkWindow* window, WebKitWebView* view) {
    g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), window);
}

}  // namespace malvek::platform::linux_desktop
