// The bounded GET on Windows: the size is judged after the whole response has arrived within the
// overall limit; reading the body in bounded pieces is the WinHTTP client's to add.
#include "platform/http.hpp"

#include <string>

namespace malvek::platform {

Result<HttpResponse> http_get_bounded(std::string_view url, std::chrono::milliseconds limit, std::size_t max_body,
                                      std::string_view cookie) {
    auto response = http_get(url, limit, cookie);
    if (response && response->body.size() > max_body)
        return fail(ErrorKind::invalid_data, "the response body is larger than " + std::to_string(max_body) + " bytes");
    return response;
}

}  // namespace malvek::platform
