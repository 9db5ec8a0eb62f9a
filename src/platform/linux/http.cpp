#include "platform/http.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace malvek::platform {
namespace {

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

}  // namespace

Result<HttpResponse> http_get(std::string_view url, std::chrono::milliseconds limit) {
    static std::once_flag global_init;
    std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return fail("curl_easy_init failed");
    CURL* h = easy.get();

    std::string url_text(url);
    HttpResponse response;
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_URL, url_text.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    // One limit for connecting, sending and receiving the whole response.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count() > 0 ? limit.count() : 1));
    // Timeouts by signal would disturb the other threads of the shell.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // The server is on loopback: a proxy from the environment must not be used.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);

    CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK)
        return fail(error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code)));
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    return response;
}

}  // namespace malvek::platform
