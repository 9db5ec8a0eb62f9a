#ifdef _WIN32
#include "platform/http.hpp"

#include <windows.h>
#include <winhttp.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/text.hpp"

namespace malvek::platform {
namespace {

std::string winhttp_error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    HMODULE module = GetModuleHandleW(L"winhttp.dll");
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM |
                  (module ? FORMAT_MESSAGE_FROM_HMODULE : 0);
    DWORD n = FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n ? std::wstring(buffer, n) : std::wstring();
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
    if (text.empty()) return "WinHTTP error " + std::to_string(code);
    return wide_to_utf8(text);
}

std::unexpected<Error> last_error() { return fail(winhttp_error_text(GetLastError())); }

struct InternetHandle {
    HINTERNET h = nullptr;
    explicit InternetHandle(HINTERNET handle) : h(handle) {}
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    ~InternetHandle() {
        if (h) WinHttpCloseHandle(h);
    }
};

// WinHTTP's time limits are per phase (connect, send, each receive); the overall limit is kept
// by closing the request handle at the deadline, which makes the blocked call return.
class Deadline {
public:
    Deadline(HINTERNET request, std::chrono::steady_clock::time_point at)
        : request_(request), watchdog_([this, at] {
              std::unique_lock lock(mutex_);
              if (!cv_.wait_until(lock, at, [this] { return done_; })) {
                  expired_ = true;
                  WinHttpCloseHandle(request_);
              }
          }) {}

    // Ends the watchdog; true when it closed the request (which the caller must not close again).
    bool finish() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_one();
        watchdog_.join();
        return expired_;
    }

    bool expired() {
        std::lock_guard lock(mutex_);
        return expired_;
    }

private:
    HINTERNET request_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    bool expired_ = false;
    std::thread watchdog_;
};

Result<HttpResponse> exchange(HINTERNET request, Deadline& deadline) {
    auto failed = [&] { return deadline.expired() ? fail("timed out") : last_error(); };
    if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
        return failed();
    if (!WinHttpReceiveResponse(request, nullptr)) return failed();

    HttpResponse response;
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return failed();
    response.status = static_cast<int>(status);

    char buffer[16 * 1024];
    for (;;) {
        DWORD read = 0;
        if (!WinHttpReadData(request, buffer, sizeof buffer, &read)) return failed();
        if (read == 0) break;
        response.body.append(buffer, read);
    }
    return response;
}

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
    if (!WinHttpCrackUrl(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts)) return last_error();
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    // No user agent of our own and never a proxy: the server is on loopback.
    InternetHandle session(
        WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session.h) return last_error();
    int phase_limit = static_cast<int>(limit.count() > 0 ? limit.count() : 1);
    WinHttpSetTimeouts(session.h, phase_limit, phase_limit, phase_limit, phase_limit);

    InternetHandle connection(WinHttpConnect(session.h, host.c_str(), parts.nPort, 0));
    if (!connection.h) return last_error();
    DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    HINTERNET request = WinHttpOpenRequest(connection.h, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                           WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    if (!request) return last_error();

    Deadline deadline(request, deadline_at);
    Result<HttpResponse> result = exchange(request, deadline);
    if (deadline.finish()) return fail("timed out");
    WinHttpCloseHandle(request);
    return result;
}

}  // namespace malvek::platform
#endif
