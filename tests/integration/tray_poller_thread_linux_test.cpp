// The poller thread as the shell starts it, against a sound server that accepts and never
// answers: the first poll goes out at once and its notification is shown; only the sound waits.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "support/http_test_server.hpp"
#include "tray/tray_poller.hpp"

namespace malvek {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Accepts connections on a Unix socket and never sends a byte.
class WedgedSoundServer {
public:
    explicit WedgedSoundServer(fs::path path) : path_(std::move(path)) {
        fs::remove(path_);
        listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 8) != 0)
            throw std::runtime_error("cannot listen on " + path_.string());
        thread_ = std::thread([this] {
            for (;;) {
                int client = ::accept(listener_, nullptr, nullptr);
                if (client < 0) return;
                accepted_ += 1;
                clients_.push_back(client);
            }
        });
    }
    ~WedgedSoundServer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        for (int c : clients_) ::close(c);
        ::close(listener_);
        fs::remove(path_);
    }
    int accepted() const { return accepted_; }

private:
    fs::path path_;
    int listener_ = -1;
    std::atomic<int> accepted_ = 0;
    std::vector<int> clients_;
    std::thread thread_;
};

struct QuietTray : platform::TrayIcon {
    Result<> set_image(const platform::RgbaImage&) override { return {}; }
    Result<> notify(std::string_view, std::string_view, std::function<void()>) override { return {}; }
};

TEST(TrayPollerThread, AWedgedSoundServerDelaysNoPoll) {
    const fs::path dir = fs::temp_directory_path() / ("malvek-wedged-sound-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    WedgedSoundServer sound_server(dir / "native");
    ::setenv("PULSE_SERVER", ("unix:" + (dir / "native").string()).c_str(), 1);
    ::setenv("PULSE_RUNTIME_PATH", dir.c_str(), 1);

    // A new release asks for a notification and the sound.
    testing::LoopbackHttpServer server(
        testing::ServerBehaviour::answer,
        testing::http_response(200, R"({"has_problems":false,"release":{"target":"t","version":"1"}})"));
    std::mutex mutex;
    std::vector<std::string> shown;
    auto stop = std::make_shared<StopSignal>();
    const auto started = std::chrono::steady_clock::now();
    auto spawned = spawn_tray_poller(TrayPollerThread{
        .tray = std::make_shared<QuietTray>(),
        .icons = TrayIcons{.normal = {1, 1, {0, 0, 0, 255}}, .error = {1, 1, {255, 0, 0, 255}}},
        .marker_dir = dir / "release-notified",
        .stop = stop,
        .notify =
            [&](std::string_view, std::string_view body) {
                std::lock_guard lock(mutex);
                shown.emplace_back(body);
            },
        .port = server.port(),
    });
    ASSERT_TRUE(spawned) << spawned.error().text;

    auto notified = [&] {
        std::lock_guard lock(mutex);
        return !shown.empty();
    };
    while (!notified() && std::chrono::steady_clock::now() - started < 10s) std::this_thread::sleep_for(10ms);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(notified()) << "no notification within 10 s";
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_LT(took, 1s) << "the first poll waited for the sound server";
    // The sound was tried, on its own thread, and is stuck there.
    for (int i = 0; i < 100 && sound_server.accepted() == 0; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_GE(sound_server.accepted(), 1);

    stop->raise();
    ::unsetenv("PULSE_SERVER");
    ::unsetenv("PULSE_RUNTIME_PATH");
    // The poller thread stays blocked in the sound server until this process ends; the socket
    // goes with the server object, which the stuck client notices no sooner.
}

}  // namespace
}  // namespace malvek
