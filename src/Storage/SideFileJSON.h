#pragma once

#include "Logging/AppLog.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>

namespace wf {

// The steps every versioned JSON side file shares: parse without throwing,
// probe its "schemaVersion", write it compactly and atomically, and report a
// migration or backup to both logs.
struct SideFileJSON {
    // Deepest nesting of arrays and objects a file may have. No file of ours
    // comes near it; deeper documents are refused before parsing, so no
    // writer or copy ever recurses through a hostile file.
    static constexpr int maxNestingDepth = 64;

    // The parsed document, or a discarded value when the bytes are no JSON or
    // nest deeper than `maxNestingDepth`.
    static nlohmann::json parse(const QByteArray& bytes);
    // Whether the arrays and objects of the JSON text `bytes` nest no deeper
    // than `maxNestingDepth` (brackets inside strings do not count).
    static bool withinNestingLimit(const QByteArray& bytes);
    // "schemaVersion" when the document is an object holding an integer there.
    static std::optional<std::int64_t> schemaVersion(const nlohmann::json& document);
    // Creates the file's folder and writes `document` compactly through a
    // temporary file; the English reason on failure.
    static std::expected<void, QString> write(const QString& path, const nlohmann::json& document);
    // One system-log line in the "migration" category and the same text as a
    // migration record of the log file.
    static void logMigration(AppLog::Level level, const QString& message);
};

} // namespace wf
