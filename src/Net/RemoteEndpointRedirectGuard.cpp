/*
 * Performs an HTTP request with libcurl but follows redirects itself, so that each target is
 * checked against the endpoint policy and credentials go only to the origin of the configured
 * address. perform() makes one libcurl handle per hop, and the callbacks gather headers and body
 * in a Transfer that lives for that hop. decide() then judges the redirect target, and address,
 * method, body and credentials are adjusted for the next round. A refused redirect is handed back
 * as the response. The stop token is checked before each hop and polled during the transfer.
 */
#include "Net/RemoteEndpointRedirectGuard.h"

#include "Net/RemoteEndpointPolicy.h"

#include <memory>

namespace wf {
namespace {

// Fills in the scheme's default port, so "https" without a port equals "https" with 443. Any other
// scheme without a port gives -1.
int effectivePort(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
}

bool isAuthorizationHeader(const QByteArray& name) {
    return name.trimmed().compare("authorization", Qt::CaseInsensitive) == 0;
}

// One hop's state, handed to the libcurl callbacks as a raw pointer, so it must outlive
// curl_easy_perform(). A bodyLimit of 0 means no limit.
struct Transfer {
    QByteArray body;
    std::vector<RemoteEndpointRedirectGuard::Header> headers;
    std::stop_token stop;
    qsizetype bodyLimit = 0;
    bool truncated = false;
};

size_t collectBody(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const qsizetype length = static_cast<qsizetype>(size) * static_cast<qsizetype>(count);
    // Compares with the room left instead of adding up, so the sum cannot overflow. With limit 10
    // and 7 bytes held, a chunk of 5 exceeds the 3 left: 3 bytes are kept and the transfer ends. A
    // chunk of exactly 3 fits and is not marked as truncated.
    if (transfer->bodyLimit > 0 && length > transfer->bodyLimit - transfer->body.size()) {
        // Keep up to the limit and end the transfer: returning less than was
        // handed over makes libcurl stop with a write error.
        transfer->body.append(data, transfer->bodyLimit - transfer->body.size());
        transfer->truncated = true;
        return 0;
    }
    transfer->body.append(data, length);
    return size * count;
}

size_t collectHeader(char* data, size_t size, size_t count, void* user) {
    // libcurl passes one header line per call, without a terminating zero, so the length must come
    // from the arguments. Trimming drops the line end.
    const QByteArray line = QByteArray(data, static_cast<qsizetype>(size * count)).trimmed();
    const qsizetype colon = line.indexOf(':');
    // Splits at the first colon only, so later colons stay in the value. The blank line that
    // closes the block matches neither branch.
    if (colon > 0) {
        static_cast<Transfer*>(user)->headers.emplace_back(line.left(colon).trimmed(),
                                                           line.mid(colon + 1).trimmed());
    } else if (line.startsWith("HTTP/")) {
        // A new status line (e.g. after "100 Continue"): only the last block counts.
        static_cast<Transfer*>(user)->headers.clear();
    }
    return size * count;
}

// A non-zero result makes libcurl end with CURLE_ABORTED_BY_CALLBACK, which perform() reports as
// cancelled.
int checkStop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

struct HandleDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

} // namespace

RemoteEndpointRedirectGuard::RemoteEndpointRedirectGuard(AppLog::Category category)
    : category_(category) {}

const RemoteEndpointRedirectGuard& RemoteEndpointRedirectGuard::transcribe() {
    // A function-local static is built on first use, and that is thread-safe.
    static const RemoteEndpointRedirectGuard guard(AppLog::Category::transcribe);
    return guard;
}

const RemoteEndpointRedirectGuard& RemoteEndpointRedirectGuard::postprocess() {
    static const RemoteEndpointRedirectGuard guard(AppLog::Category::postprocess);
    return guard;
}

// Scheme, host and effective port must all agree. A redirect from "http" to "https" on the same
// host is therefore another origin and loses the credentials.
bool RemoteEndpointRedirectGuard::isSameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && effectivePort(a) == effectivePort(b);
}

RemoteEndpointRedirectGuard::Decision
RemoteEndpointRedirectGuard::decide(const QUrl& configured, const std::optional<QUrl>& target) const {
    // An absent or invalid target is refused just like one the policy rejects. Being allowed is
    // only about following; whether credentials go along is decided separately by origin.
    if (target && target->isValid() &&
        RemoteEndpointPolicy::evaluate(*target) == RemoteEndpointPolicy::Verdict::allowed) {
        return {true, isSameOrigin(configured, *target)};
    }
    AppLog::emit(category_, AppLog::Level::error, QStringLiteral("redirect rejected"),
                 QStringLiteral("remote.redirect.rejected"),
                 {{QStringLiteral("target"), RemoteEndpointPolicy::logLabel(target)}});
    return {false, false};
}

QString RemoteEndpointRedirectGuard::Error::userText() const {
    switch (kind) {
    case Kind::cancelled:
        return QStringLiteral("Die Anfrage wurde abgebrochen.");
    case Kind::tooManyRedirects:
        return QStringLiteral("Der Server hat zu oft umgeleitet.");
    case Kind::transport:
        break;
    }
    // Reached for transport errors; their technical detail stays out of the user's text.
    return QStringLiteral("Der Server war nicht erreichbar.");
}

std::expected<RemoteEndpointRedirectGuard::Response, RemoteEndpointRedirectGuard::Error>
RemoteEndpointRedirectGuard::perform(const Request& request, const std::stop_token& stop) const {
    // Credentials passed among the ordinary headers are credentials all the same.
    std::vector<Header> plainHeaders;
    std::vector<Header> credentials = request.credentialHeaders;
    for (const Header& header : request.headers) {
        (isAuthorizationHeader(header.first) ? credentials : plainHeaders).push_back(header);
    }

    QUrl url = request.url;
    QByteArray method = request.method;
    QByteArray body = request.body;
    // The first hop goes to the configured address itself, so it carries the credentials.
    bool sendCredentials = true;

    // No end condition: the loop is left by a return, and `redirects` counts the hops followed so
    // far.
    for (int redirects = 0;; ++redirects) {
        if (stop.stop_requested()) {
            return std::unexpected(Error{Error::Kind::cancelled, CURLE_ABORTED_BY_CALLBACK,
                                         QStringLiteral("request cancelled")});
        }
        // A new handle per hop keeps options of the last one, such as a POST body or the proxy
        // exception, from leaking into the next.
        std::unique_ptr<CURL, HandleDeleter> handle(curl_easy_init());
        if (!handle) {
            return std::unexpected(
                Error{Error::Kind::transport, CURLE_FAILED_INIT, QStringLiteral("curl_easy_init failed")});
        }
        CURL* curl = handle.get();
        Transfer transfer{{}, {}, stop, request.bodyLimit, false};
        const QByteArray urlText = url.toEncoded();

        std::unique_ptr<curl_slist, ListDeleter> headerList;
        const auto addHeader = [&headerList](const Header& header) {
            const QByteArray line = header.first + ": " + header.second;
            // The list is released before it is reset because curl_slist_append() returns the head
            // of the same list; still owned, it would be freed by the reset.
            headerList.reset(curl_slist_append(headerList.release(), line.constData()));
        };
        for (const Header& header : plainHeaders) {
            addHeader(header);
        }
        if (sendCredentials) {
            for (const Header& header : credentials) {
                addHeader(header);
            }
        }

        curl_easy_setopt(curl, CURLOPT_URL, urlText.constData());
        // libcurl must not follow by itself, or a request would reach the target before decide()
        // has seen it.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        if (RemoteEndpointPolicy::isLoopbackHost(url.host())) {
            // A proxy from the environment never sees what goes to this machine
            // (the key and the dictated text of a local helper).
            curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
        }
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        // Keeps libcurl from using signals for timeouts, which is needed when requests run on
        // several threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collectHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
        // With the progress meter off, which is the default, libcurl would not call checkStop()
        // and a running transfer could not be cancelled.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, checkStop);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
        if (headerList) {
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList.get());
        }
        if (method == "GET") {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        } else {
            // Setting POSTFIELDS already makes the request a POST; for other methods CUSTOMREQUEST
            // replaces just the method word.
            if (method != "POST") {
                curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.constData());
            }
            // A POST without a body still sets a size of 0, otherwise libcurl would try to read
            // one from its read callback. A bodiless DELETE sets neither option.
            if (!body.isEmpty() || method == "POST") {
                curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
                // libcurl does not copy this buffer, so `body` must stay unchanged until the
                // transfer is over; it is cleared only after that.
                curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.constData());
            }
        }
        // Runs on each hop and after the options above, so it can override them, the redirect and
        // protocol settings included.
        if (request.configure) {
            request.configure(curl);
        }

        const CURLcode code = curl_easy_perform(curl);
        // Reaching the body limit also shows as a write error, but it counts as a response with
        // bodyTruncated set. The flag tells it from other write errors.
        const bool cutAtLimit = code == CURLE_WRITE_ERROR && transfer.truncated;
        if (code != CURLE_OK && !cutAtLimit) {
            // A different error that coincides with a stop request is reported as cancelled too.
            if (code == CURLE_ABORTED_BY_CALLBACK || stop.stop_requested()) {
                return std::unexpected(
                    Error{Error::Kind::cancelled, code, QStringLiteral("request cancelled")});
            }
            return std::unexpected(
                Error{Error::Kind::transport, code, QString::fromUtf8(curl_easy_strerror(code))});
        }

        Response response;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
        response.url = url;
        response.headers = std::move(transfer.headers);
        response.body = std::move(transfer.body);
        response.bodyTruncated = transfer.truncated;
        response.redirectsFollowed = redirects;

        const bool isRedirect = response.status == 301 || response.status == 302 || response.status == 303 ||
                                response.status == 307 || response.status == 308;
        if (!isRedirect) {
            return response;
        }
        char* location = nullptr;
        // libcurl gives the absolute address here, with a relative Location already resolved. The
        // text belongs to the handle and is copied below while the handle lives.
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
        if (location == nullptr) {
            // A redirect status without a location to go to is an answer.
            return response;
        }
        const QUrl target = QUrl::fromEncoded(QByteArray(location), QUrl::StrictMode);
        // Compared with the configured address, not with the previous hop: going from A to B and
        // back to A drops the credentials for B and sends them again to A.
        const Decision decision =
            decide(request.url, target.isValid() ? std::optional<QUrl>(target) : std::nullopt);
        if (!decision.follow) {
            return response;
        }
        // Checked after decide(), so a refused target still returns its response even when the
        // limit is reached.
        if (redirects + 1 > kMaxRedirects) {
            return std::unexpected(Error{Error::Kind::tooManyRedirects, 0,
                                         QStringLiteral("more than %1 redirects").arg(kMaxRedirects)});
        }
        // 303 turns any method into GET, while 301 and 302 do so only for POST; a PUT answered
        // with 302 stays a PUT. 307 and 308 repeat method and body unchanged.
        if (response.status == 303 ||
            ((response.status == 301 || response.status == 302) && method == "POST")) {
            method = "GET";
            body.clear();
        }
        url = target;
        sendCredentials = decision.sendCredentials;
    }
}

} // namespace wf
