// HTTP GET through WinHTTP's asynchronous mode: the calling thread waits for the whole exchange
// until its overall deadline, and WinHTTP's own threads carry it. No thread of ours, no pool.
#include "platform/http.hpp"

#include <windows.h>
#include <winhttp.h>

#include <string>
#include <utility>

#include "platform/text.hpp"
#include "platform/windows/os_error.hpp"
#include "platform/windows/wide_text.hpp"

namespace malvek::platform {
namespace {

// A status record is a few hundred bytes; a larger body is refused without being read.
constexpr std::size_t max_body_bytes = std::size_t(1) << 20;

struct InternetHandle {
    HINTERNET h = nullptr;
    explicit InternetHandle(HINTERNET handle) : h(handle) {}
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    ~InternetHandle() {
        if (h) WinHttpCloseHandle(h);
    }
};

struct Event {
    HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    ~Event() {
        if (h) CloseHandle(h);
    }
};

// One request's state. WinHTTP calls back one notification at a time for a request, the last
// being HANDLE_CLOSING, which frees it: a cancelled request may take WinHTTP a while to let go
// (seconds under Wine), and the caller must not wait for that. The caller reads `result` only
// after `done`, and never touches the exchange once it has closed the request.
struct Exchange {
    Event done;
    HttpResponse response;
    Result<HttpResponse> result = fail("no response");
    bool finished = false;
    char buffer[16 * 1024];

    void finish(Result<HttpResponse> outcome) {
        if (finished) return;
        finished = true;
        result = std::move(outcome);
        SetEvent(done.h);
    }
    void finish_with_error(DWORD code) { finish(fail(win::win32_error_text(code))); }

    void read_more(HINTERNET request) {
        if (!WinHttpReadData(request, buffer, sizeof buffer, nullptr)) finish_with_error(GetLastError());
    }

    void headers_arrived(HINTERNET request) {
        DWORD status = 0;
        DWORD size = sizeof status;
        if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
            return finish_with_error(GetLastError());
        response.status = int(status);
        wchar_t length_text[32] = {};
        DWORD length_size = sizeof length_text;
        if (WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, length_text,
                                &length_size, WINHTTP_NO_HEADER_INDEX)) {
            const unsigned long long declared = wcstoull(length_text, nullptr, 10);
            if (declared > max_body_bytes) return finish(fail(ErrorKind::invalid_data, "the response body is larger than 1 MiB"));
        }
        read_more(request);
    }

    void data_read(HINTERNET request, DWORD count) {
        if (count == 0) return finish(std::move(response));
        if (response.body.size() + count > max_body_bytes) return finish(fail(ErrorKind::invalid_data, "the response body is larger than 1 MiB"));
        response.body.append(buffer, count);
        read_more(request);
    }
};

void CALLBACK on_status(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    auto* exchange = reinterpret_cast<Exchange*>(context);
    if (!exchange) return;
    switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        if (!WinHttpReceiveResponse(handle, nullptr)) exchange->finish_with_error(GetLastError());
        break;
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        exchange->headers_arrived(handle);
        break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        exchange->data_read(handle, length);
        break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        exchange->finish_with_error(static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError);
        break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
        delete exchange;
        break;
    default:
        break;
    }
}

}  // namespace

Result<HttpResponse> http_get(std::string_view url, std::chrono::milliseconds limit, std::string_view cookie) {
    const auto deadline = std::chrono::steady_clock::now() + limit;

    std::wstring wide_url = utf8_to_wide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts))
        return fail(win::win32_error_text(GetLastError()));
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    // No user agent of our own and never a proxy: the server is on loopback.
    InternetHandle session(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    if (!session.h) return fail(win::win32_error_text(GetLastError()));
    const int phase_limit = static_cast<int>(limit.count() > 0 ? limit.count() : 1);
    WinHttpSetTimeouts(session.h, phase_limit, phase_limit, phase_limit, phase_limit);
    // The record is read only from the server itself: a redirect is an answer, never followed.
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    if (!WinHttpSetOption(session.h, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never))
        return fail(win::win32_error_text(GetLastError()));
    if (WinHttpSetStatusCallback(session.h, on_status,
                                 WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK)
        return fail(win::win32_error_text(GetLastError()));

    InternetHandle connection(WinHttpConnect(session.h, host.c_str(), parts.nPort, 0));
    if (!connection.h) return fail(win::win32_error_text(GetLastError()));
    DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    HINTERNET request = WinHttpOpenRequest(connection.h, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                           WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    if (!request) return fail(win::win32_error_text(GetLastError()));

    auto* exchange = new Exchange;
    if (!exchange->done.h) {
        WinHttpCloseHandle(request);  // no context yet: nothing calls back with the exchange
        delete exchange;
        return fail(win::win32_error_text(GetLastError()));
    }
    // WinHTTP keeps no cookies of its own here (a fresh session each time), so this is the only one.
    if (!cookie.empty()) {
        const std::wstring header = L"Cookie: " + utf8_to_wide(cookie);
        if (!WinHttpAddRequestHeaders(request, header.c_str(), DWORD(header.size()),
                                      WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
            const DWORD error = GetLastError();
            WinHttpCloseHandle(request);  // no context yet: nothing calls back with the exchange
            delete exchange;
            return fail(win::win32_error_text(error));
        }
    }
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(exchange);
    WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
    if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, context))
        exchange->finish_with_error(GetLastError());

    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const bool answered =
        WaitForSingleObject(exchange->done.h, DWORD(left.count() > 0 ? left.count() : 0)) == WAIT_OBJECT_0;
    // Once `done` is set the callback that set it has written the result and nothing writes it again.
    Result<HttpResponse> result = answered ? std::move(exchange->result) : fail("timed out");
    // Closing cancels whatever is still under way; WinHTTP frees the exchange when it lets go.
    WinHttpCloseHandle(request);
    return result;
}

}  // namespace malvek::platform
