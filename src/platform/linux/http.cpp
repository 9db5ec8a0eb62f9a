// HTTP GET through libsoup, which the webview's engine has loaded already. The exchange runs on
// a main context private to the calling thread, so that one timer bounds all of it.
#include "platform/http.hpp"

#include <libsoup/soup.h>

#include <limits>
#include <memory>
#include <string>

namespace malvek::platform {
namespace {

constexpr gsize read_chunk = 64 * 1024;

// The calling thread's session and the context it runs on; made on first use, kept for the
// thread's life so that a poll costs no set-up.
struct ThreadClient {
    GMainContext* context = nullptr;
    SoupSession* session = nullptr;

    ThreadClient() {
        context = g_main_context_new();
        g_main_context_push_thread_default(context);
        // No proxy (the server is on loopback), no content decoding (the body is read as sent,
        // and its size is the size on the wire).
        session = soup_session_new_with_options("proxy-resolver", nullptr, nullptr);
        soup_session_remove_feature_by_type(session, SOUP_TYPE_CONTENT_DECODER);
        g_main_context_pop_thread_default(context);
    }
    ~ThreadClient() {
        g_main_context_push_thread_default(context);
        g_object_unref(session);
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }
};

struct Exchange {
    SoupMessage* message = nullptr;
    GCancellable* cancellable = nullptr;
    GInputStream* body_stream = nullptr;
    std::size_t max_body = 0;
    bool done = false;
    bool timed_out = false;
    bool too_large = false;
    GError* error = nullptr;
    std::string body;
    char chunk[read_chunk];
};

void finish(Exchange& x, GError* error) {
    x.error = error;
    x.done = true;
}

void read_more(Exchange& x);

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto& x = *static_cast<Exchange*>(data);
    GError* error = nullptr;
    gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    if (n < 0) return finish(x, error);
    if (n == 0) return finish(x, nullptr);
    if (x.body.size() + std::size_t(n) > x.max_body) {
        x.too_large = true;
        g_cancellable_cancel(x.cancellable);
        return finish(x, nullptr);
    }
    x.body.append(x.chunk, std::size_t(n));
    read_more(x);
}

void read_more(Exchange& x) {
    g_input_stream_read_async(x.body_stream, x.chunk, sizeof x.chunk, G_PRIORITY_DEFAULT, x.cancellable, on_read, &x);
}

void on_sent(GObject* source, GAsyncResult* result, gpointer data) {
    auto& x = *static_cast<Exchange*>(data);
    GError* error = nullptr;
    x.body_stream = soup_session_send_finish(SOUP_SESSION(source), result, &error);
    if (!x.body_stream) return finish(x, error);
    // A declared length over the limit: nothing of the body is read.
    goffset declared = soup_message_headers_get_content_length(soup_message_get_response_headers(x.message));
    if (declared > 0 && std::uint64_t(declared) > x.max_body) {
        x.too_large = true;
        g_cancellable_cancel(x.cancellable);
        return finish(x, nullptr);
    }
    read_more(x);
}

std::string too_large_text(std::size_t max_body) {
    return "the response body is larger than " + std::to_string(max_body) + " bytes";
}

}  // namespace

Result<HttpResponse> http_get(std::string_view url, std::chrono::milliseconds limit, std::string_view cookie) {
    return http_get_bounded(url, limit, std::numeric_limits<std::size_t>::max(), cookie);
}

Result<HttpResponse> http_get_bounded(std::string_view url, std::chrono::milliseconds limit, std::size_t max_body,
                                      std::string_view cookie) {
    thread_local ThreadClient client;
    std::string url_text(url);
    GUri* uri = g_uri_parse(url_text.c_str(), GUriFlags(SOUP_HTTP_URI_FLAGS), nullptr);
    if (!uri) return fail(ErrorKind::invalid_data, "not an address: " + url_text);

    g_main_context_push_thread_default(client.context);
    auto x = std::make_unique<Exchange>();
    x->max_body = max_body;
    x->message = soup_message_new_from_uri(SOUP_METHOD_GET, uri);
    g_uri_unref(uri);
    // A status record is read only from the server itself: a redirect is the final answer.
    soup_message_add_flags(x->message, SOUP_MESSAGE_NO_REDIRECT);
    if (!cookie.empty())
        soup_message_headers_replace(soup_message_get_request_headers(x->message), "Cookie", std::string(cookie).c_str());
    x->cancellable = g_cancellable_new();

    // One limit for connecting, sending and receiving the whole response.
    GSource* timer = g_timeout_source_new(guint(limit.count() > 0 ? limit.count() : 1));
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
            auto& ex = *static_cast<Exchange*>(data);
            ex.timed_out = true;
            g_cancellable_cancel(ex.cancellable);
            return G_SOURCE_REMOVE;
        },
        x.get(), nullptr);
    g_source_attach(timer, client.context);

    soup_session_send_async(client.session, x->message, G_PRIORITY_DEFAULT, x->cancellable, on_sent, x.get());
    while (!x->done) g_main_context_iteration(client.context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);

    Result<HttpResponse> result;
    if (x->too_large) {
        result = fail(ErrorKind::invalid_data, too_large_text(max_body));
    } else if (x->timed_out) {
        result = fail(ErrorKind::timed_out, "no whole response within " + std::to_string(limit.count()) + " ms");
    } else if (x->error) {
        result = fail(ErrorKind::unavailable, x->error->message, x->error->code);
    } else {
        result = HttpResponse{.status = int(soup_message_get_status(x->message)), .body = std::move(x->body)};
    }
    if (x->error) g_error_free(x->error);
    if (x->body_stream) {
        // Closing an unfinished body drops the connection, so nothing of it is read later.
        g_input_stream_close(x->body_stream, nullptr, nullptr);
        g_object_unref(x->body_stream);
    }
    // Let the session see the cancellation before the exchange's memory goes.
    while (g_main_context_iteration(client.context, FALSE)) {
    }
    g_object_unref(x->cancellable);
    g_object_unref(x->message);
    g_main_context_pop_thread_default(client.context);
    return result;
}

}  // namespace malvek::platform
