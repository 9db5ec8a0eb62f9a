// Waiting for the server's port: the file, the probe connection, the deadline.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "main/readiness.hpp"
#include "platform/socket.hpp"
#include "support/standin.hpp"

namespace malvek {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Gives each test a fresh folder and a live loopback listener, so a port file naming that listener
// is all that readiness still lacks. The tests then vary the file's text and timing, the listener
// and the limit, and judge what wait_until_ready returns. Where the file must change during the
// wait, a second thread writes it and is joined before the fixture's members go.
class Readiness : public ::testing::Test {
protected:
    // The temporary stream closes at the end of its statement, before the rename, so a poll finds
    // the old file or the whole new text.
    void write_port_file(const std::string& text) {
        auto temp = port_file_;
        temp += ".tmp";
        std::ofstream(temp, std::ios::binary) << text;
        std::filesystem::rename(temp, port_file_);
    }

    testing::TempDir dir_{"readiness"};
    // Built from dir_, so it must stay declared after it.
    std::filesystem::path port_file_ = dir_.path() / "server.port";
    std::unique_ptr<platform::LoopbackListener> listener_ = platform::listen_on_loopback().value();
};

TEST_F(Readiness, ReturnsTheListeningPortAtOnce) {
    write_port_file(std::to_string(listener_->port()) + "\r\n");
    auto start = Clock::now();
    EXPECT_EQ(wait_until_ready(port_file_, 5s), listener_->port());
    EXPECT_LT(Clock::now() - start, 150ms) << "the first attempt comes without a sleep";
}

TEST_F(Readiness, FindsAPortFileThatAppearsOrIsCorrectedLater) {
    std::thread server([&] {
        std::this_thread::sleep_for(100ms);
        // Refused for its sign and hex form, yet the wait must go on; the text that follows has a
        // leading zero, such as 040123 for 40123, and still counts as decimal.
        write_port_file("+0x1F90");
        std::this_thread::sleep_for(100ms);
        // Written in place rather than renamed over.
        std::ofstream(port_file_, std::ios::binary | std::ios::trunc) << "0" << listener_->port();
    });
    EXPECT_EQ(wait_until_ready(port_file_, 5s), listener_->port());
    server.join();
}

TEST_F(Readiness, APortNobodyListensOnKeepsItPollingUntilTheDeadline) {
    auto port = listener_->port();
    listener_.reset();
    write_port_file(std::to_string(port));
    auto start = Clock::now();
    EXPECT_FALSE(wait_until_ready(port_file_, 700ms));
    auto waited = Clock::now() - start;
    EXPECT_GE(waited, 700ms);
    EXPECT_LT(waited, 700ms + 1s);
}

TEST_F(Readiness, TextsThatAreNoPortNeverCount) {
    // 65536 is one above the highest port. The last literal is split because \xBF8123 would be
    // read as a single hex escape.
    for (std::string text : {"-1", "8123x", "65536", "0x1F90", " \n", "", "\xEF\xBB\xBF" "8123"}) {
        write_port_file(text);
        EXPECT_FALSE(wait_until_ready(port_file_, 250ms)) << text;
    }
}

TEST_F(Readiness, AnOversizedFileIsNeverAccepted) {
    // The text ends in a port that answers, so the 204800 spaces before it must cause the refusal.
    write_port_file(std::string(200 * 1024, ' ') + std::to_string(listener_->port()));
    EXPECT_FALSE(wait_until_ready(port_file_, 250ms));
}

TEST_F(Readiness, ALimitTooLongForTheClockStillWaitsForThePort) {
    std::thread server([&] {
        std::this_thread::sleep_for(100ms);
        write_port_file(std::to_string(listener_->port()));
    });
    EXPECT_EQ(wait_until_ready(port_file_, std::chrono::milliseconds::max()), listener_->port());
    server.join();
}

TEST_F(Readiness, TheDeadlineComesBeforeTheFirstAttempt) {
    // File and listener are both in place, so only the zero limit can make the wait fail.
    write_port_file(std::to_string(listener_->port()));
    EXPECT_FALSE(wait_until_ready(port_file_, 0ms));
}

TEST_F(Readiness, AMissingFolderIsPolledLikeAMissingFile) {
    auto inner = dir_.path() / "later" / "server.port";
    std::thread server([&] {
        std::this_thread::sleep_for(150ms);
        std::filesystem::create_directories(inner.parent_path());
        std::ofstream(inner) << listener_->port();
    });
    EXPECT_EQ(wait_until_ready(inner, 5s), listener_->port());
    server.join();
}

}  // namespace
}  // namespace malvek
