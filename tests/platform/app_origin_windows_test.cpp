// The application's own origin answers every path with the loading page.
#include <gtest/gtest.h>

#include <string>

#include "assets/embedded.hpp"
#include "platform/windows/app_origin.hpp"

namespace {

using malvek::platform::answer_app_origin_request;

// Takes the embedded page once and holds every answer against it, so a deep path, a query and the
// bare host without a slash must all give the same result.
TEST(AppOrigin, EveryPathOnTheOriginGetsTheLoadingPage) {
    const wchar_t* uris[] = {
        L"https://malvek.app/",
        L"https://malvek.app/index.html",
        L"https://malvek.app/no/such/asset.js",
        L"https://malvek.app/?q=1",
        L"https://malvek.app",
    };
    const auto page = malvek::embedded::index_html();
    ASSERT_FALSE(page.empty());
    for (const wchar_t* uri : uris) {
        auto answer = answer_app_origin_request(uri);
        ASSERT_TRUE(answer) << uri;
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(std::wstring(answer->headers), L"Content-Type: text/html; charset=utf-8");
        // The addresses are compared, not the text: the body must point into the embedded page
        // itself, and a copy with equal bytes would fail.
        EXPECT_EQ(answer->body.data(), page.data());
        EXPECT_EQ(answer->body.size(), page.size());
    }
}

TEST(AppOrigin, OtherOriginsAreNotAnswered) {
    const wchar_t* uris[] = {
        L"http://malvek.app/",            // another scheme
        L"https://malvek.app.example/",   // a longer host
        L"https://malvek.app:8443/",      // another port
        L"https://example.com/https://malvek.app/",
        L"http://127.0.0.1:8000/",
        L"",
    };
    for (const wchar_t* uri : uris) EXPECT_FALSE(answer_app_origin_request(uri)) << uri;
}

}  // namespace
