/*
 * Turns stored endpoint text into a QUrl and back; the JSON reader goes through the same strict
 * parse, so a field passes only if its text would.
 */
#include "Storage/StoredURL.h"

#include <nlohmann/json.hpp>

namespace wf {

std::optional<QUrl> StoredURL::parse(const QString& text) {
    if (text.isEmpty()) {
        return std::nullopt;
    }
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) {
        return std::nullopt;
    }
    return url;
}

QString StoredURL::text(const QUrl& url) {
    return url.toString(QUrl::FullyEncoded);
}

bool StoredURL::readOptional(const nlohmann::json& object, const char* key, std::optional<QUrl>& url) {
    // Cleared first, so a false return never leaves the caller's earlier URL in place.
    url.reset();
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return true;
    }
    if (!it->is_string()) {
        return false;
    }
    url = parse(QString::fromStdString(it->get<std::string>()));
    return url.has_value();
}

} // namespace wf
