#ifdef _WIN32
#include "platform/http.hpp"

#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/text.hpp"
#include "platform/windows/wide_text.hpp"

namespace malvek::platform {
namespace {

std::string winhttp_error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    HMODULE module = GetModuleHandleW(L"winhttp.dll");
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                  FORMAT_MESSAGE_FROM_SYSTEM | (module ? FORMAT_MESSAGE_FROM_HMODULE : 0);
    DWORD n = FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n ? std::wstring(buffer, n) : std::wstring();
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.pop_back();
    if (text.empty()) return "WinHTTP error " + std::to_string(code);
    return wide_to_utf8(text);
}

std::unexpected<Error> last_error() {
    return fail(winhttp_error_text(GetLastError()));
}

struct InternetHandle {
    HINTERNET h = nullptr;
    explicit InternetHandle(HINTERNET handle) : h(handle) {}
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    ~InternetHandle() {
        if (h) WinHttpCloseHandle(h);
    }
};

Result<HttpResponse> exchange(HINTERNET request) {
    if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
        return last_error();
    if (!WinHttpReceiveResponse(request, nullptr)) return last_error();

    HttpResponse response;
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return last_error();
    response.status = static_cast<int>(status);

    char buffer[16 * 1024];
    for (;;) {
        DWORD read = 0;
        if (!WinHttpReadData(request, buffer, sizeof buffer, &read)) return last_error();
        if (read == 0) break;
        response.body.append(buffer, read);
    }
    return response;
}

// One request in flight, shared by the caller and the thread that performs it. WinHTTP's limits
// are per phase (each receive may wait the full time), and closing a handle does not always
// interrupt a blocked receive, so the caller keeps the overall limit by waiting for the result
// only until the deadline. Whoever lets go of the request first closes it.
struct Exchange {
    InternetHandle session;
    InternetHandle connection;
    HINTERNET request = nullptr;
    std::atomic<bool> request_open{true};
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    Result<HttpResponse> result = fail("no response");

    Exchange(HINTERNET s, HINTERNET c, HINTERNET r) : session(s), connection(c), request(r) {}
    void close_request() {
        if (request_open.exchange(false)) WinHttpCloseHandle(request);
    }
};

// The threads that perform requests. One is normally enough and is reused from poll to poll
// (starting a thread is costly); a request abandoned at its deadline keeps its thread until
// WinHTTP lets go, and a request arriving meanwhile gets a thread of its own.
class RequestThreads {
  public:
    static RequestThreads& instance() {
        static RequestThreads* threads = new RequestThreads;  // never destroyed: threads outlive main
        return *threads;
    }

    void run(std::function<void()> job) {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        if (jobs_.size() > idle_)
            std::thread([this] { serve(); }).detach();
        else
            job_cv_.notify_one();
    }

  private:
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            bool got = job_cv_.wait_for(lock, std::chrono::minutes(2), [this] { return !jobs_.empty(); });
            --idle_;
            if (!got) return;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable job_cv_;
    std::deque<std::function<void()>> jobs_;
    std::size_t idle_ = 0;
};

}  // namespace

Result<HttpResponse> http_get(std::string_view url, std::chrono::milliseconds limit) {
    auto deadline_at = std::chrono::steady_clock::now() + limit;

    std::wstring wide_url = utf8_to_wide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts))
        return last_error();
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    // No user agent of our own and never a proxy: the server is on loopback.
    InternetHandle session(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session.h) return last_error();
    int phase_limit = static_cast<int>(limit.count() > 0 ? limit.count() : 1);
    WinHttpSetTimeouts(session.h, phase_limit, phase_limit, phase_limit, phase_limit);

    InternetHandle connection(WinHttpConnect(session.h, host.c_str(), parts.nPort, 0));
    if (!connection.h) return last_error();
    DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    HINTERNET request = WinHttpOpenRequest(connection.h, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                           WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    if (!request) return last_error();

    DWORD headers_limit = static_cast<DWORD>(phase_limit);
    WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headers_limit, sizeof headers_limit);

    auto shared = std::make_shared<Exchange>(std::exchange(session.h, nullptr),
                                             std::exchange(connection.h, nullptr), request);
    try {
        RequestThreads::instance().run([shared] {
            Result<HttpResponse> result = exchange(shared->request);
            shared->close_request();
            std::lock_guard lock(shared->mutex);
            shared->result = std::move(result);
            shared->done = true;
            shared->done_cv.notify_all();
        });
    } catch (const std::system_error& e) {
        shared->close_request();
        return fail(e.what());
    }

    std::unique_lock lock(shared->mutex);
    if (!shared->done_cv.wait_until(lock, deadline_at, [&] { return shared->done; })) {
        lock.unlock();
        shared->close_request();  // cancels the request where WinHTTP can; its thread ends by itself
        return fail("timed out");
    }
    return std::move(shared->result);
}

}  // namespace malvek::platform
#endif
