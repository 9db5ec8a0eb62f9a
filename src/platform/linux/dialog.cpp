#include "platform/dialog.hpp"

#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace malvek::platform {

void show_error_dialog(std::string_view title, std::string_view text) {
    // Start-up may fail before the toolkit is up; without a display there is nobody to show it to.
    if (!gtk_init_check(nullptr, nullptr)) return;
    const std::string message(text);
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                               "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(title).c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
}

bool standard_error_is_attached() {
    struct stat info {};
    if (fstat(STDERR_FILENO, &info) != 0) return false;
    if (isatty(STDERR_FILENO)) return true;
    return S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode);
}

}  // namespace malvek::platform
