/*
 * Turns recorded samples into a transcript through one HTTP request, and turns each failure on the
 * way into a typed error. `transcribe()` is a thin wrapper: `request()` does the work, and only
 * the wrapper converts the error to the engine interface's type. `request()` checks the endpoint,
 * encodes the samples as WAV, builds the form, sends it through the redirect guard and then judges
 * the reply in order: transport, status, JSON. The members are only read after construction, so
 * calls share no changing state here.
 */
#include "Transcription/RESTTranscriptionEngine.h"

#include "AudioStack/WAVEncoder.h"
#include "Diagnostics/HTTPErrorBodySample.h"
#include "Net/RemoteEndpointPolicy.h"
#include "Net/RemoteEndpointRedirectGuard.h"
#include "Transcription/TranscriptionEngineFactory.h"

#include <QUuid>
#include <cmath>
#include <nlohmann/json.hpp>

namespace wf {

// The server's words follow the status only when there are some: status 401 with body "bad key"
// gives "Remote engine HTTP 401: bad key", without a body just "Remote engine HTTP 401".
QString RESTTranscriptionError::description() const {
    switch (kind) {
    case Kind::invalidResponse:
        return QStringLiteral("Remote engine returned invalid response: ") + reason;
    case Kind::httpError: {
        QString text = QStringLiteral("Remote engine HTTP ") + QString::number(status);
        if (body && !body->isEmpty()) {
            text += QStringLiteral(": ") + *body;
        }
        return text;
    }
    case Kind::network:
        return QStringLiteral("Remote engine network error: ") + networkDescription;
    case Kind::timeout:
        return QStringLiteral("Remote engine request timed out");
    case Kind::insecureEndpoint:
        return QStringLiteral("Remote engine endpoint requires HTTPS (plain HTTP only for this machine)");
    case Kind::cancelled:
        return QStringLiteral("The transcription was cancelled");
    }
    return {};
}

// Leaves out `reason` and `networkDescription`, which appear only in `description()`. An HTTP 503
// without a body reads "Der Remote-Dienst hat mit HTTP 503 geantwortet."
QString RESTTranscriptionError::userText() const {
    switch (kind) {
    case Kind::invalidResponse:
        return QStringLiteral("Der Remote-Dienst hat keine gültige Antwort geschickt.");
    case Kind::httpError: {
        QString text = QStringLiteral("Der Remote-Dienst hat mit HTTP ") + QString::number(status) +
                       QStringLiteral(" geantwortet");
        if (body && !body->isEmpty()) {
            text += QStringLiteral(": ") + *body;
        }
        return text + QLatin1Char('.');
    }
    case Kind::network:
        return QStringLiteral("Der Remote-Dienst ist über das Netzwerk nicht erreichbar.");
    case Kind::timeout:
        return QStringLiteral("Der Remote-Dienst hat nicht rechtzeitig geantwortet (Zeitüberschreitung).");
    case Kind::insecureEndpoint:
        return QStringLiteral("Die Adresse des Remote-Dienstes braucht HTTPS (einfaches HTTP nur für diesen "
                              "Rechner).");
    case Kind::cancelled:
        return QStringLiteral("Die Transkription wurde abgebrochen.");
    }
    return {};
}

// Cancellation keeps its own error value so that callers can tell a stopped request from a failed
// one; the other kinds carry both the log text and the user text.
TranscriptionError RESTTranscriptionError::asTranscriptionError() const {
    if (kind == Kind::cancelled) {
        return TranscriptionError::cancelled();
    }
    return TranscriptionError::other(QStringLiteral("RESTTranscriptionError"), description(), userText());
}

RESTTranscriptionEngine::RESTTranscriptionEngine(QUrl endpoint, QString model, QString language,
                                                 KeyProvider apiKeyProvider, QString displayName,
                                                 double idleTimeoutSeconds)
    : endpoint_(std::move(endpoint))
    , model_(std::move(model))
    , language_(std::move(language))
    , apiKeyProvider_(std::move(apiKeyProvider))
    , displayName_(std::move(displayName))
    , idleTimeoutSeconds_(idleTimeoutSeconds) {}

// Passes on the key provider, not a key: the key is fetched anew for each request.
TranscriptionEnginePtr RESTTranscriptionEngine::make(const RemoteEngineRequest& request) {
    return std::make_shared<RESTTranscriptionEngine>(request.endpoint, request.model, request.language,
                                                     request.apiKeyProvider, request.displayName,
                                                     request.timeoutSeconds);
}

QUrl RESTTranscriptionEngine::transcriptionURL(const QUrl& endpoint) {
    return RemoteEndpointPolicy::operationURL(endpoint, QStringLiteral("audio/transcriptions"));
}

QString RESTTranscriptionEngine::makeBoundary() {
    return QStringLiteral("----WortfunkBoundary-") +
           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// `boundary` comes without the leading dashes and must be the same string the Content-Type header
// names, or the server cannot split the parts.
QByteArray RESTTranscriptionEngine::buildMultipartBody(const QByteArray& audio, const QString& boundary,
                                                       const std::optional<QString>& initialPrompt) const {
    const QByteArray dashes = "--" + boundary.toUtf8();
    const QByteArray crlf = "\r\n";
    QByteArray body;
    // One text part: delimiter line, header, an empty line, then the value. The empty line is what
    // separates the header from the value.
    const auto field = [&](const char* name, const QString& value) {
        body += dashes + crlf;
        body += QByteArray("Content-Disposition: form-data; name=\"") + name + "\"" + crlf + crlf;
        body += value.toUtf8() + crlf;
    };
    field("model", model_);
    field("language", language_);
    // An absent and an empty prompt are treated alike: the form then has no "prompt" part.
    if (initialPrompt && !initialPrompt->isEmpty()) {
        field("prompt", *initialPrompt);
    }
    // The audio part is written out by hand because it needs a file name and a content type, which
    // `field` does not write. The WAV bytes go in unchanged.
    body += dashes + crlf;
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"" + crlf;
    body += "Content-Type: audio/wav" + crlf + crlf;
    body += audio;
    body += crlf;
    // The two dashes after the boundary mark the end of the form; without them the body counts as
    // incomplete.
    body += dashes + "--" + crlf;
    return body;
}

std::expected<QString, RESTTranscriptionError>
RESTTranscriptionEngine::request(std::span<const float> samples, const std::optional<QString>& initialPrompt,
                                 std::stop_token stop) const {
    using Kind = RESTTranscriptionError::Kind;
    // Comes first, so that for a refused endpoint neither the audio is encoded nor the key
    // fetched.
    if (RemoteEndpointPolicy::evaluate(endpoint_) != RemoteEndpointPolicy::Verdict::allowed) {
        return std::unexpected(RESTTranscriptionError{Kind::insecureEndpoint});
    }
    // The samples carry no rate of their own, so callers must deliver 16 kHz; any other rate would
    // be labelled wrongly in the WAV header.
    const QByteArray wav = WAVEncoder::encode(samples, 16000);
    const QString boundary = makeBoundary();

    RemoteEndpointRedirectGuard::Request request;
    request.url = transcriptionURL();
    request.method = "POST";
    request.headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + boundary.toUtf8());
    QList<QString> secrets;
    // Without a provider, or with an absent or empty key, the request goes out with no
    // Authorization header, which suits servers that need no key.
    if (apiKeyProvider_) {
        if (const auto key = apiKeyProvider_(); key && !key->isEmpty()) {
            request.credentialHeaders.emplace_back("Authorization", "Bearer " + key->toUtf8());
            // Remembered so that the key can be handed to the sanitiser if the server answers with
            // an error body.
            secrets.append(*key);
        }
    }
    request.body = buildMultipartBody(wav, boundary, initialPrompt);
    // An idle limit, not a limit on the whole transfer: a long dictation may
    // take longer to upload as long as bytes keep moving.
    const long idleSeconds = std::max(1L, static_cast<long>(std::ceil(idleTimeoutSeconds_)));
    // Rounded up to whole seconds and at least 1: 30.5 becomes 31, and 0.2 or 0 becomes 1. A 0
    // must not reach libcurl, where it means the default connect timeout and switches the
    // low-speed check off.
    request.configure = [idleSeconds](CURL* curl) {
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, idleSeconds);
        // Together with the next option: a transfer averaging below 1 byte per second for
        // `idleSeconds` is aborted with CURLE_OPERATION_TIMEDOUT.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, idleSeconds);
    };

    const auto response = RemoteEndpointRedirectGuard::transcribe().perform(request, stop);
    if (!response) {
        using GuardKind = RemoteEndpointRedirectGuard::Error::Kind;
        // Tested before the curl code, so that a requested stop is reported as a cancellation and
        // not as a timeout or network fault.
        if (response.error().kind == GuardKind::cancelled) {
            return std::unexpected(RESTTranscriptionError{Kind::cancelled});
        }
        // A connect timeout and a stalled transfer share this curl code, so both end up as
        // `timeout`.
        if (response.error().curlCode == CURLE_OPERATION_TIMEDOUT) {
            return std::unexpected(RESTTranscriptionError{Kind::timeout});
        }
        RESTTranscriptionError error{Kind::network};
        error.networkDescription = response.error().logText;
        return std::unexpected(error);
    }
    // Any 2xx passes; a 204 with an empty body gets through here and then fails as
    // `invalidResponse` below.
    if (response->status < 200 || response->status > 299) {
        RESTTranscriptionError error{Kind::httpError};
        error.status = response->status;
        // Sanitised before it is stored, because `description()` and `userText()` both show this
        // text as it is.
        error.body = HTTPErrorBodySample::sanitize(response->body, secrets);
        return std::unexpected(error);
    }
    // With `false` as the last argument, malformed JSON gives a discarded value instead of an
    // exception.
    const auto json = nlohmann::json::parse(response->body.toStdString(), nullptr, false);
    // The order matters: `json` is const, and indexing a const object with a key it lacks is
    // undefined, so `contains` must come before `json["text"]`.
    if (json.is_discarded() || !json.is_object() || !json.contains("text") || !json["text"].is_string()) {
        RESTTranscriptionError error{Kind::invalidResponse};
        error.reason = QStringLiteral("expected JSON with a `text` field");
        return std::unexpected(error);
    }
    // An empty or blank "text" is a success with an empty transcript, not an error.
    return QString::fromStdString(json["text"].get<std::string>()).trimmed();
}

TranscriptionExpected<TranscriptionResult>
RESTTranscriptionEngine::transcribe(std::span<const float> samples,
                                    const std::optional<QString>& initialPrompt, std::stop_token stop) {
    auto text = request(samples, initialPrompt, stop);
    if (!text) {
        return std::unexpected(text.error().asTranscriptionError());
    }
    return TranscriptionResult{*text, displayName_, false};
}

} // namespace wf
