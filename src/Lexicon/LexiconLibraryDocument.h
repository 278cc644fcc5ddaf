#pragma once

#include "Lexicon/LexiconLibrary.h"

#include <QString>
#include <QUuid>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

namespace wf {

// One library as an exchange file carries it between installations: a header
// with identity and switch, and every entry in library order. Dates, inside
// the entries too, are ISO 8601 in UTC with whole seconds.
struct LexiconLibraryDocument {
    static QString formatIdentifier(); // "wort-funk-lexicon-library"
    static constexpr qint64 currentFormatVersion = 1;

    struct LibraryHeader {
        QUuid id;
        QString name;
        bool isEnabled = true;
        QString kindKey; // "user" or "builtin:<slug>"; read but not used by the import

        static LibraryHeader fromLibrary(const LexiconLibrary& library);
        bool operator==(const LibraryHeader&) const = default;
    };

    QString format;
    qint64 formatVersion = currentFormatVersion;
    ReferenceDate exportedAt;
    std::optional<QString> appVersion; // the key is left out when absent
    LibraryHeader library;
    std::vector<LexiconEntry> entries;

    LexiconLibraryDocument() = default;
    // Fills in the format identifier and version 1.
    LexiconLibraryDocument(LibraryHeader library, std::vector<LexiconEntry> entries, ReferenceDate exportedAt,
                           std::optional<QString> appVersion);

    nlohmann::json toJSON() const;
    // The structural read: every key but "appVersion" is required and typed;
    // the values of "format" and "formatVersion" are not checked. Fails with
    // a German reason naming where the document is broken.
    static std::expected<LexiconLibraryDocument, QString> fromJSON(const nlohmann::json& object);

    bool operator==(const LexiconLibraryDocument&) const = default;
};

// Several complete single-library documents in one file.
struct LexiconLibraryBundle {
    static QString formatIdentifier(); // "wort-funk-lexicon-bundle"
    static constexpr qint64 currentFormatVersion = 1;

    QString format;
    qint64 formatVersion = currentFormatVersion;
    ReferenceDate exportedAt;
    std::optional<QString> appVersion;
    std::vector<LexiconLibraryDocument> libraries;

    LexiconLibraryBundle() = default;
    LexiconLibraryBundle(std::vector<LexiconLibraryDocument> libraries, ReferenceDate exportedAt,
                         std::optional<QString> appVersion);

    nlohmann::json toJSON() const;
    static std::expected<LexiconLibraryBundle, QString> fromJSON(const nlohmann::json& object);

    bool operator==(const LexiconLibraryBundle&) const = default;
};

} // namespace wf
