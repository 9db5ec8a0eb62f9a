#pragma once
// Decides when the server reports a problem that is new since the last record.
#include <optional>
#include <string>

#include "tray/tray_status.hpp"

namespace malvek {

struct ProblemTracker {
    bool has_baseline = false;
    std::optional<std::string> last_problem_at;
};

struct ProblemDecision {
    bool notify = false;
    bool with_sound = false;
    bool operator==(const ProblemDecision&) const = default;
};

// The first record after start is the baseline and never notifies; a record without a token
// leaves the tracker as it is; a token that differs from the last one notifies.
ProblemDecision should_notify_problems(ProblemTracker& tracker, const TrayStatus& record);

}  // namespace malvek
