// When a problem notification is due, over sequences of records.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tray/problem_tracker.hpp"

namespace malvek {
namespace {

using Token = std::optional<std::string>;

// The two vectors run in parallel and must be equally long, since the test compares them whole;
// `name` becomes the suffix of the generated test's name.
struct TrackerCase {
    const char* name;
    std::vector<Token> tokens;   // last_new_problem_at of each record, in order
    std::vector<bool> notified;  // expected `notify` for each record
};

class ProblemTrackerSequences : public ::testing::TestWithParam<TrackerCase> {};

TEST_P(ProblemTrackerSequences, NotifiesOnlyOnNewTokens) {
    const TrackerCase& c = GetParam();
    // One tracker lives through the whole sequence because each answer depends on what earlier
    // calls left in it. A new one per case keeps the cases independent.
    ProblemTracker tracker;
    std::vector<bool> got;
    for (const Token& token : c.tokens) {
        // Built anew for each token, so the other fields stay at their defaults.
        TrayStatus record;
        record.last_new_problem_at = token;
        got.push_back(should_notify_problems(tracker, record).notify);
    }
    EXPECT_EQ(got, c.notified);
}

// The first record, even one without a token, only sets the baseline. Later a token notifies when
// it differs from the last one present, not from all seen before: in A, A, B, A the final A
// notifies because B replaced the first. An absent token is quiet and leaves the remembered one in
// place, so A, absent, A stays silent.
const TrackerCase tracker_cases[] = {
    {"a_a_b_a", {"A", "A", "B", "A"}, {false, false, true, true}},
    {"absent_then_a", {std::nullopt, "A"}, {false, true}},
    {"a_absent_a", {"A", std::nullopt, "A"}, {false, false, false}},
    {"absent_then_empty_string", {std::nullopt, ""}, {false, true}},
    {"empty_string_repeated", {"", "", std::nullopt, ""}, {false, false, false, false}},
    {"first_record_never_notifies", {"A"}, {false}},
    {"absent_absent_absent", {std::nullopt, std::nullopt, std::nullopt}, {false, false, false}},
    {"tokens_compare_by_bytes", {"a", "A", "a ", "a"}, {false, true, true, true}},
    {"absent_between_changes",
     {"A", std::nullopt, "B", std::nullopt, "B"},
     {false, false, true, false, false}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ProblemTrackerSequences, ::testing::ValuesIn(tracker_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProblemTracker, SoundFollowsTheNotifyingRecord) {
    ProblemTracker tracker;
    TrayStatus record;
    record.last_new_problem_at = "A";
    record.notifications_sound_enabled = true;
    EXPECT_EQ(should_notify_problems(tracker, record),
              (ProblemDecision{false, false}));  // baseline asks nothing

    record.last_new_problem_at = "B";
    record.notifications_sound_enabled = false;
    // B is new, so it notifies, but with the record's sound off the second member stays false.
    EXPECT_EQ(should_notify_problems(tracker, record), (ProblemDecision{true, false}));

    record.last_new_problem_at = "C";
    record.notifications_sound_enabled = true;
    EXPECT_EQ(should_notify_problems(tracker, record), (ProblemDecision{true, true}));

    // No new token: no sound, whatever the record says.
    EXPECT_EQ(should_notify_problems(tracker, record), (ProblemDecision{false, false}));
}

TEST(ProblemTracker, HasProblemsPlaysNoPart) {
    ProblemTracker tracker;
    TrayStatus record;
    record.has_problems = true;
    // Called for its effect on the tracker: this record without a token uses up the baseline, so A
    // below counts as new.
    should_notify_problems(tracker, record);
    record.has_problems = false;
    record.last_new_problem_at = "A";
    EXPECT_TRUE(should_notify_problems(tracker, record).notify);
    record.has_problems = true;
    // has_problems goes from false to true here, yet the token is still A, so nothing is due.
    EXPECT_FALSE(should_notify_problems(tracker, record).notify);
}

}  // namespace
}  // namespace malvek
