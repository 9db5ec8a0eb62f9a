#pragma once
// Plain-HTTP GET with an overall time limit.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace malvek::platform {

struct HttpResponse {
    int status = 0;
    std::string body;
};

// Connecting, sending and receiving the whole response within `limit`. Any final status is a
// response; the caller judges it. A `cookie` that is not empty goes as the request's Cookie
// header ("name=value"); no cookie is ever kept from a response.
Result<HttpResponse> http_get(std::string_view url, std::chrono::milliseconds limit, std::string_view cookie = {});

// The same, but a body longer than `max_body` bytes is not read: the request fails with
// ErrorKind::invalid_data as soon as the declared length or the bytes received pass it.
Result<HttpResponse> http_get_bounded(std::string_view url, std::chrono::milliseconds limit, std::size_t max_body,
                                      std::string_view cookie = {});

}  // namespace malvek::platform
