/*
 * Compares each record's problem token with the last one remembered in the tracker, for equality
 * only, never for order.
 */
#include "tray/problem_tracker.hpp"

namespace malvek {

ProblemDecision should_notify_problems(ProblemTracker& tracker, const TrayStatus& record) {
    if (!tracker.has_baseline) {
        // The baseline may be empty; the first token to appear later then notifies.
        tracker.last_problem_at = record.last_new_problem_at;
        tracker.has_baseline = true;
        return {};
    }
    if (!record.last_new_problem_at) return {};
    if (tracker.last_problem_at == record.last_new_problem_at) return {};
    tracker.last_problem_at = record.last_new_problem_at;
    return {.notify = true, .with_sound = record.notifications_sound_enabled};
}

}  // namespace malvek
