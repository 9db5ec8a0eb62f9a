#pragma once
// Plain-HTTP GET with an overall time limit.
#include <chrono>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace malvek::platform {

struct HttpResponse {
    int status = 0;
    std::string body;
};

// Connecting, sending and receiving the whole response within `limit`. Any final status is a
// response; the caller judges it.
Result<HttpResponse> http_get(std::string_view url, std::chrono::milliseconds limit);

}  // namespace malvek::platform
