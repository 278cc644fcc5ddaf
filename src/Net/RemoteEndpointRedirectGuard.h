#pragma once

#include "Logging/AppLog.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <curl/curl.h>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace wf {

// Applies the remote-endpoint rule to every HTTP redirect of a remote
// request, and keeps credentials with the endpoint the user configured:
// a redirect target the policy refuses is not followed (one error record
// "remote.redirect.rejected" in the guard's category, the redirect response
// becomes the final response); a followed redirect to another origin (scheme,
// host or port) goes without the credential headers. Stateless; any thread.
class RemoteEndpointRedirectGuard {
public:
    // Redirects are followed by hand, never by libcurl, so every hop is decided here.
    static constexpr int kMaxRedirects = 10;

    explicit RemoteEndpointRedirectGuard(AppLog::Category category);

    // The process-wide guards of the remote speech-to-text uploads and of the
    // remote smoothing requests.
    static const RemoteEndpointRedirectGuard& transcribe();
    static const RemoteEndpointRedirectGuard& postprocess();

    AppLog::Category category() const { return category_; }

    struct Decision {
        bool follow = false;
        // The credential headers go along (same origin as the configured endpoint).
        bool sendCredentials = false;
    };
    // Whether to follow a redirect from a request to `configured` towards
    // `target` (absent: the response named no usable location). Logs a refusal.
    Decision decide(const QUrl& configured, const std::optional<QUrl>& target) const;

    static bool isSameOrigin(const QUrl& a, const QUrl& b);

    using Header = std::pair<QByteArray, QByteArray>;

    struct Request {
        // The endpoint the user configured (after the caller checked it with
        // RemoteEndpointPolicy::evaluate).
        QUrl url;
        QByteArray method = "GET";
        // Sent on every hop. An "Authorization" header here is treated as a
        // credential all the same.
        std::vector<Header> headers;
        // Sent only to the configured endpoint's origin ("Authorization", API keys).
        std::vector<Header> credentialHeaders;
        QByteArray body;
        // Applied to the handle of every hop (timeouts, low-speed limits …).
        std::function<void(CURL*)> configure;
        // Most body bytes kept of a response; reading stops once a body goes
        // past it, so a broken endpoint cannot fill memory. 0: no limit.
        qsizetype bodyLimit = 0;
    };

    struct Response {
        long status = 0;
        // The URL that gave this response.
        QUrl url;
        std::vector<Header> headers;
        QByteArray body;
        // The body went past the request's body limit: `body` holds its first
        // bodyLimit bytes and the rest was never read.
        bool bodyTruncated = false;
        int redirectsFollowed = 0;
    };

    struct Error {
        enum class Kind { cancelled, transport, tooManyRedirects };
        Kind kind = Kind::transport;
        // libcurl's code for transport failures.
        int curlCode = 0;
        // English, for the log.
        QString logText;
        // German, for the user.
        QString userText() const;
    };

    // Performs the request with libcurl on the calling thread, following
    // redirects by hand under the rule above: 303, and 301/302 of a POST,
    // continue as GET without body; 307/308 keep method and body. A requested
    // stop aborts the transfer (Error::Kind::cancelled). A body over the
    // request's limit ends the transfer with a truncated response.
    std::expected<Response, Error> perform(const Request& request, const std::stop_token& stop = {}) const;

private:
    AppLog::Category category_;
};

} // namespace wf
