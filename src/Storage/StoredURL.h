#pragma once

#include <QString>
#include <QUrl>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace wf {

// Endpoint addresses as the configuration files carry them: absolute URL text.
struct StoredURL {
    // The URL of `text`, or absent when it is empty or not a valid URL
    // (strict parsing: blanks and other characters a URL cannot hold fail).
    static std::optional<QUrl> parse(const QString& text);
    // The URL's text as it is written to a file.
    static QString text(const QUrl& url);

    // Reads the optional URL field `key` of a JSON object into `url`: absent
    // or null gives none; false when it holds anything but URL text.
    static bool readOptional(const nlohmann::json& object, const char* key, std::optional<QUrl>& url);
};

} // namespace wf
