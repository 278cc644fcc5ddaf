/*
 * Sends one chat-completions request over HTTP and returns the text of the first choice. The path
 * runs from the Request, whose constructor takes the sampling values from the policy, through its
 * JSON encoding and the redirect guard to the decoding of the body. The response is checked in a
 * fixed order: transport, status, size, JSON shape, and at least one choice. A time-out gets an
 * error kind of its own, while the other failures are reported as an unavailable backend with a
 * reason.
 */
#include "PostProcessing/Smoothing/OpenAIChatCompletion.h"

#include "Diagnostics/HTTPErrorBodySample.h"
#include "Net/RemoteEndpointRedirectGuard.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <cmath>

namespace wf::OpenAIChatCompletion {
namespace {

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The contents of all choices; every choice must carry a string content.
std::expected<std::vector<QString>, QString> decodeContents(const QByteArray& body) {
    try {
        // Malformed JSON makes parse throw, and the catch below turns that into the error text.
        const auto json = nlohmann::json::parse(body.constBegin(), body.constEnd());
        if (!json.is_object() || !json.contains("choices") || !json.at("choices").is_array()) {
            return std::unexpected(QStringLiteral("\"choices\" missing or not an array"));
        }
        const auto& choices = json.at("choices");
        std::vector<QString> contents;
        // One bad entry refuses the whole answer: with a valid choices[0] and a null content in
        // choices[1], the caller gets an error although only the first text is used.
        for (std::size_t i = 0; i < choices.size(); ++i) {
            const auto& choice = choices[i];
            if (!choice.is_object() || !choice.contains("message") || !choice.at("message").is_object()) {
                return std::unexpected(
                    QStringLiteral("choices[%1]: \"message\" missing or not an object").arg(i));
            }
            const auto& message = choice.at("message");
            if (!message.contains("content") || !message.at("content").is_string()) {
                return std::unexpected(
                    QStringLiteral("choices[%1].message: \"content\" missing or not a string").arg(i));
            }
            contents.push_back(fromUtf8(message.at("content").get_ref<const std::string&>()));
        }
        return contents;
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(QString::fromUtf8(error.what()));
    }
}

} // namespace

Request::Request(QString model, std::vector<Message> messages, const SmoothingGenerationPolicy& policy)
    : model(std::move(model))
    , messages(std::move(messages))
    , temperature(policy.temperature)
    , topK(policy.topK)
    , maxTokens(policy.maxTokens) {}

QByteArray Request::encoded() const {
    // The ordered variant writes keys in the order they are inserted; the plain json type would
    // sort them by name.
    nlohmann::ordered_json json;
    json["model"] = model.toStdString();
    auto list = nlohmann::ordered_json::array();
    for (const Message& message : messages) {
        nlohmann::ordered_json entry;
        entry["role"] = message.role.toStdString();
        entry["content"] = message.content.toStdString();
        list.push_back(std::move(entry));
    }
    json["messages"] = std::move(list);
    json["temperature"] = temperature;
    json["stream"] = stream;
    if (topK) {
        json["top_k"] = *topK;
    }
    if (maxTokens) {
        json["max_tokens"] = *maxTokens;
    }
    return QByteArray::fromStdString(json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::expected<QString, SmoothingError> send(const Request& request, const QUrl& to,
                                            const std::optional<QString>& bearer, double timeoutSeconds,
                                            std::stop_token stop) {
    const auto unavailable = [](QString reason) {
        return std::unexpected(SmoothingError::backendUnavailable(std::move(reason)));
    };
    // An empty key is treated like an absent one, so no bare "Bearer " header goes out.
    const bool withBearer = bearer && !bearer->isEmpty();

    RemoteEndpointRedirectGuard::Request http;
    http.url = to;
    http.method = "POST";
    http.headers = {{"Content-Type", "application/json"}};
    // Kept apart from the ordinary headers so that the guard can tell which ones carry the key.
    if (withBearer) {
        http.credentialHeaders = {{"Authorization", "Bearer " + bearer->toUtf8()}};
    }
    // Building the JSON can throw; catching it here keeps the promise that failures come back as a
    // SmoothingError.
    try {
        http.body = request.encoded();
    } catch (const std::exception& error) {
        return unavailable(QStringLiteral("encode request: ") + QString::fromUtf8(error.what()));
    }
    // Fractions of a millisecond are cut off and negative values become 0: 1.5 s gives 1500, while
    // 0.0005 s gives 0 and is raised to 1 below.
    const auto timeoutMs = static_cast<long>(std::max(0.0, timeoutSeconds * 1000.0));
    http.configure = [timeoutMs](CURL* curl) {
        // 0 would mean "no limit" to libcurl; keep at least a millisecond.
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, std::max(1L, timeoutMs));
    };
    http.bodyLimit = readLimit;

    const auto response = RemoteEndpointRedirectGuard::postprocess().perform(http, stop);
    if (!response) {
        const auto& error = response.error();
        if (error.kind == RemoteEndpointRedirectGuard::Error::Kind::transport &&
            error.curlCode == CURLE_OPERATION_TIMEDOUT) {
            // Reports the caller's own limit, not the raised one: a limit of 0 is reported as 0 ms
            // although the transfer had 1 ms.
            return std::unexpected(
                SmoothingError::timeout(static_cast<std::int64_t>(std::trunc(timeoutSeconds * 1000.0))));
        }
        return unavailable(QStringLiteral("transport: ") + error.logText);
    }
    if (response->status <= 0) {
        return unavailable(QStringLiteral("no HTTP response"));
    }
    if (response->status < 200 || response->status > 299) {
        // An error body may repeat the key it was sent, so the key is handed over as a secret
        // before the body enters the reason.
        QList<QString> secrets;
        if (withBearer) {
            secrets.append(*bearer);
        }
        return unavailable(QStringLiteral("HTTP %1: ").arg(response->status) +
                           HTTPErrorBodySample::sanitize(response->body, secrets));
    }
    // Exactly 1048576 bytes still pass. A truncated body is refused before decoding because its
    // JSON would be incomplete, and the size reported is then only that of the part kept.
    if (response->bodyTruncated || response->body.size() > responseCap) {
        return unavailable(QStringLiteral("response too large: %1 bytes (cap %2)")
                               .arg(response->body.size())
                               .arg(responseCap));
    }
    const auto contents = decodeContents(response->body);
    if (!contents) {
        return unavailable(QStringLiteral("invalid response: ") + contents.error());
    }
    // An empty array decodes without error, so this check is what makes front() below valid.
    if (contents->empty()) {
        return unavailable(QStringLiteral("empty choices array"));
    }
    return contents->front();
}

} // namespace wf::OpenAIChatCompletion
