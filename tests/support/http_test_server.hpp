#pragma once
// A loopback HTTP server for tests and benchmarks: answers every request with a scripted
// response, or accepts and stays silent, or sends its response a byte at a time, or sends a head
// and a body without end. Header-only, so
// that the benchmarks can use it without the test support library.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace malvek::testing {

enum class ServerBehaviour {
    answer,  // the whole response at once, then close
    silent,  // accept, read the request, never answer
    drip,    // the response one byte per `drip_interval`
    endless,  // the response (a head) and then a body without end, until the client goes away
};

// "HTTP/1.1 <status> X" with a Content-Length and Connection: close.
inline std::string http_response(int status, std::string_view body) {
    return "HTTP/1.1 " + std::to_string(status) +
           " X\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + std::string(body);
}

class LoopbackHttpServer {
  public:
    explicit LoopbackHttpServer(ServerBehaviour behaviour = ServerBehaviour::answer,
                                std::string response = http_response(200, "{}"))
        : behaviour_(behaviour), response_(std::move(response)) {
#ifdef _WIN32
        WSADATA wsa;
        WSAStartup(MAKEWORD(2, 2), &wsa);
#endif
        listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, 16) != 0)
            throw std::runtime_error("test server: bind/listen failed");
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    ~LoopbackHttpServer() {
        stop_ = true;
        acceptor_.join();
        for (auto& t : handlers_) t.join();
        close_socket(listener_);
#ifdef _WIN32
        WSACleanup();
#endif
    }

    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    std::uint16_t port() const {
        return port_;
    }
    std::string url(std::string_view path = "/api/tray-status") const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

    // The next answers, in order; the last one repeats.
    void set_response(std::string response) {
        std::lock_guard lock(mutex_);
        script_.clear();
        response_ = std::move(response);
    }
    void script(std::vector<std::string> responses) {
        std::lock_guard lock(mutex_);
        script_ = std::move(responses);
        next_ = 0;
    }

    // The requests received so far: request line and headers.
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    std::chrono::milliseconds drip_interval{200};

    // The body bytes an endless server managed to send before its client went away.
    std::size_t body_bytes_sent() const { return body_bytes_sent_; }

  private:
#ifdef _WIN32
    using Socket = SOCKET;
    static void close_socket(Socket s) {
        ::closesocket(s);
    }
#else
    using Socket = int;
    static void close_socket(Socket s) {
        ::close(s);
    }
#endif

    // Waits up to 20 ms for `s` to become readable, so that a stop request is seen soon.
    static bool readable(Socket s) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        timeval tv{0, 20000};
        return ::select(static_cast<int>(s) + 1, &set, nullptr, nullptr, &tv) > 0;
    }

    void accept_loop() {
        while (!stop_) {
            if (!readable(listener_)) continue;
            Socket client = ::accept(listener_, nullptr, nullptr);
#ifdef _WIN32
            if (client == INVALID_SOCKET) continue;
#else
            if (client < 0) continue;
#endif
            if (behaviour_ == ServerBehaviour::answer) {
                serve(client);  // one at a time keeps the answer cheap for the benchmark
            } else {
                handlers_.emplace_back([this, client] { serve(client); });
            }
        }
    }

    std::string next_response() {
        std::lock_guard lock(mutex_);
        if (script_.empty()) return response_;
        std::string r = script_[next_ < script_.size() ? next_ : script_.size() - 1];
        ++next_;
        return r;
    }

    void serve(Socket client) {
        std::string request;
        char buffer[4096];
        while (!stop_ && request.find("\r\n\r\n") == std::string::npos) {
            if (!readable(client)) continue;
            int n = static_cast<int>(::recv(client, buffer, sizeof buffer, 0));
            if (n <= 0) break;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        std::string response = next_response();
        switch (behaviour_) {
            case ServerBehaviour::answer:
                send_all(client, response);
                break;
            case ServerBehaviour::silent:
                while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                break;
            case ServerBehaviour::endless: {
                send_all(client, response);
                const std::string piece(64 * 1024, ' ');
                while (!stop_) {
                    const std::size_t sent = send_all(client, piece);
                    body_bytes_sent_ += sent;
                    if (sent < piece.size()) break;  // the client has gone
                }
                break;
            }
            case ServerBehaviour::drip:
                for (std::size_t i = 0; i < response.size() && !stop_; ++i) {
                    send_all(client, response.substr(i, 1));
                    auto until = std::chrono::steady_clock::now() + drip_interval;
                    while (!stop_ && std::chrono::steady_clock::now() < until)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                break;
        }
#ifdef _WIN32
        ::shutdown(client, SD_SEND);
#else
        ::shutdown(client, SHUT_WR);
#endif
        close_socket(client);
    }

    // How many bytes went out (fewer than given once the peer has gone).
    static std::size_t send_all(Socket s, std::string_view data) {
        const std::size_t given = data.size();
        while (!data.empty()) {
#ifdef _WIN32
            int n = ::send(s, data.data(), static_cast<int>(data.size()), 0);
#else
            int n = static_cast<int>(::send(s, data.data(), data.size(), MSG_NOSIGNAL));  // no SIGPIPE
#endif
            if (n <= 0) break;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return given - data.size();
    }

    ServerBehaviour behaviour_;
    mutable std::mutex mutex_;
    std::string response_;
    std::vector<std::string> script_;
    std::size_t next_ = 0;
    std::vector<std::string> requests_;
    Socket listener_{};
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> body_bytes_sent_{0};
    std::thread acceptor_;
    std::vector<std::thread> handlers_;  // touched by the acceptor thread only, until joined
};

}  // namespace malvek::testing
