#pragma once

#include "Transcription/TranscriptionEngine.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <expected>
#include <functional>
#include <optional>

namespace wf {

struct RemoteEngineRequest;

// Why a remote transcription failed. `description()` is the English text the
// connection test and the fallback banner show as it is.
struct RESTTranscriptionError {
    enum class Kind { invalidResponse, httpError, network, timeout, insecureEndpoint, cancelled };
    explicit RESTTranscriptionError(Kind k = Kind::network)
        : kind(k) {}

    Kind kind;
    QString reason;              // invalidResponse
    std::int64_t status = 0;     // httpError
    std::optional<QString> body; // httpError: the sanitised body sample
    QString networkDescription;  // network

    // English, for the logs.
    QString description() const;
    // German, for the banners and views: the server's own words (the
    // sanitised body sample) stay as they came.
    QString userText() const;
    // As the engine interface passes it on (cancellation stays the cancellation error).
    TranscriptionError asTranscriptionError() const;

    bool operator==(const RESTTranscriptionError&) const = default;
};

// Sends the recording to an OpenAI-style transcription endpoint: one POST
// per call with a multipart form (model, language, optional prompt, the audio
// as "audio.wav"), the bearer key from `apiKeyProvider`, the JSON "text" of
// the reply as the transcript. HTTPS, or plain HTTP to this machine only;
// redirects go through the redirect guard (never with the key to another
// origin). Immutable; any thread; calls block the caller (libcurl on its thread).
class RESTTranscriptionEngine final : public TranscriptionEngine {
public:
    using KeyProvider = std::function<std::optional<QString>()>;

    // `idleTimeoutSeconds`: the request fails with `timeout` when no byte moves
    // for that long (also while connecting), however long the whole upload takes.
    RESTTranscriptionEngine(QUrl endpoint, QString model, QString language, KeyProvider apiKeyProvider,
                            QString displayName, double idleTimeoutSeconds);

    // The engine the factory builds for a remote request.
    static TranscriptionEnginePtr make(const RemoteEngineRequest& request);

    QString displayName() const override { return displayName_; }
    // Fails with `RESTTranscriptionError::asTranscriptionError()`.
    TranscriptionExpected<TranscriptionResult> transcribe(std::span<const float> samples,
                                                          const std::optional<QString>& initialPrompt,
                                                          std::stop_token stop) override;
    // The same with the typed error; the trimmed transcript on success.
    std::expected<QString, RESTTranscriptionError> request(std::span<const float> samples,
                                                           const std::optional<QString>& initialPrompt,
                                                           std::stop_token stop) const;

    // The request URL derived from the endpoint.
    QUrl transcriptionURL() const { return transcriptionURL(endpoint_); }
    static QUrl transcriptionURL(const QUrl& endpoint);
    QByteArray buildMultipartBody(const QByteArray& audio, const QString& boundary,
                                  const std::optional<QString>& initialPrompt) const;
    // "----WortfunkBoundary-" and a new upper-case UUID.
    static QString makeBoundary();

private:
    QUrl endpoint_;
    QString model_;
    QString language_;
    KeyProvider apiKeyProvider_;
    QString displayName_;
    double idleTimeoutSeconds_;
};

} // namespace wf
