// The look at a file as sources of the main loop: an inotify descriptor for finished writes in the
// file's folder, a timer for the floor, and an idle source for the first look.
#include "platform/loop_file_watch.hpp"

#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <string>

#include "platform/linux/finished_writes.hpp"

namespace malvek::platform {
namespace {

class LoopLook {
public:
    LoopLook(const std::filesystem::path& file, std::chrono::milliseconds interval, std::function<bool()> look)
        : name_(file.filename().native()), look_(std::move(look)), fd_(linux_desktop::watch_finished_writes(file)) {
        if (fd_ >= 0) watch_source_ = g_unix_fd_add(fd_, G_IO_IN, &LoopLook::on_events, this);
        timer_source_ = g_timeout_add(guint(interval.count()), &LoopLook::on_timer, this);
        first_source_ = g_idle_add(&LoopLook::on_first, this);
    }

private:
    ~LoopLook() {
        for (guint source : {watch_source_, timer_source_, first_source_})
            if (source) g_source_remove(source);
        if (fd_ >= 0) ::close(fd_);
    }

    // Looks once; after the last look every source goes, and so does this. `calling_source` is
    // the source being dispatched, which GLib removes itself when told to.
    static gboolean look_once(LoopLook* self, guint& calling_source) {
        if (self->look_()) return G_SOURCE_CONTINUE;
        calling_source = 0;
        delete self;
        return G_SOURCE_REMOVE;
    }

    static gboolean on_first(gpointer data) {
        auto* self = static_cast<LoopLook*>(data);
        self->first_source_ = 0;  // a one-off either way
        (void)look_once(self, self->first_source_);
        return G_SOURCE_REMOVE;
    }

    static gboolean on_timer(gpointer data) {
        auto* self = static_cast<LoopLook*>(data);
        return look_once(self, self->timer_source_);
    }

    static gboolean on_events(gint, GIOCondition, gpointer data) {
        auto* self = static_cast<LoopLook*>(data);
        if (!linux_desktop::drain_finished_writes(self->fd_, self->name_)) return G_SOURCE_CONTINUE;
        return look_once(self, self->watch_source_);
    }

    std::string name_;
    std::function<bool()> look_;
    int fd_;
    guint watch_source_ = 0, timer_source_ = 0, first_source_ = 0;
};

}  // namespace

void look_at_file_from_loop(App&, const std::filesystem::path& file, std::chrono::milliseconds interval,
                            std::function<bool()> look) {
    new LoopLook(file, interval, std::move(look));  // deletes itself after the last look
}

}  // namespace malvek::platform
