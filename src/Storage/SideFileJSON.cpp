/*
 * Shared handling of JSON side files: a cheap scan of the raw bytes guards the parser against deep
 * nesting, and failures come back as values instead of exceptions. Callers parse first, probe the
 * version on the result, and write documents back whole.
 */
#include "Storage/SideFileJSON.h"

#include "Foundation/AtomicFile.h"
#include "Foundation/PrivateFiles.h"

#include <QFileInfo>

namespace wf {

// Counts brackets without building anything: 64 open at once pass, the 65th fails. Comparing
// single bytes is enough, as no byte of a multi-byte UTF-8 character equals an ASCII one.
bool SideFileJSON::withinNestingLimit(const QByteArray& bytes) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : bytes) {
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string and an escaped backslash does not escape the quote behind it.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > maxNestingDepth) {
                return false;
            }
            break;
        case ']':
        case '}':
            --depth;
            break;
        default:
            break;
        }
    }
    return true;
}

nlohmann::json SideFileJSON::parse(const QByteArray& bytes) {
    if (!withinNestingLimit(bytes)) {
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
    return nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr,
                                 /*allow_exceptions=*/false);
}

std::optional<std::int64_t> SideFileJSON::schemaVersion(const nlohmann::json& document) {
    if (!document.is_object()) {
        return std::nullopt;
    }
    const auto it = document.find("schemaVersion");
    // A float such as 2.0 is not an integer here and gives no version.
    if (it == document.end() || !it->is_number_integer()) {
        return std::nullopt;
    }
    // Larger numbers would wrap to a negative version.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        return std::nullopt;
    }
    return it->get<std::int64_t>();
}

std::expected<void, QString> SideFileJSON::write(const QString& path, const nlohmann::json& document) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!PrivateFiles::makeFolder(folder)) {
        return std::unexpected(QStringLiteral("cannot create folder ") + folder);
    }
    return AtomicFile::write(path, QByteArray::fromStdString(document.dump(
                                       -1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

void SideFileJSON::logMigration(AppLog::Level level, const QString& message) {
    AppLog::systemLog(AppLog::Category::migration, level, message);
    AppLog::fileSink::migration(message);
}

} // namespace wf
