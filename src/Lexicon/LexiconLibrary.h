#pragma once

#include "Lexicon/LexiconEntry.h"

#include <QString>
#include <QUuid>
#include <map>
#include <optional>
#include <vector>

namespace wf {

// A user library, or a built-in one with its slug.
struct LexiconLibraryKind {
    std::optional<QString> slug; // absent for a user library

    static LexiconLibraryKind user() { return {}; }
    static LexiconLibraryKind builtIn(const QString& slug) { return {slug}; }
    bool isUser() const { return !slug.has_value(); }
    // "user", or "builtin:" + slug.
    QString kindKey() const { return slug ? QStringLiteral("builtin:") + *slug : QStringLiteral("user"); }
    bool operator==(const LexiconLibraryKind&) const = default;
};

// A named, switchable list of entries in the user's order. A plain value:
// copying a library copies its entries. Built-in libraries are read-only
// except for their switch.
struct LexiconLibrary {
    QUuid id;
    QString name;
    LexiconLibraryKind kind;
    bool isEnabled = true;
    std::vector<LexiconEntry> entries;

    bool isBuiltIn() const { return !kind.isUser(); }
    std::optional<QString> builtInSlug() const { return kind.slug; }
    bool operator==(const LexiconLibrary&) const = default;
};

// The built-in libraries that ship with the application and their default
// switches by slug; both empty in this release.
struct BuiltInLexiconLibrary {
    static const std::vector<LexiconLibrary>& catalogue();
    static const std::map<QString, bool>& defaultActivation();
};

// The retired built-in libraries of earlier releases, which the store's
// migration of version-3 files turns into user libraries.
struct LegacyBuiltInTemplates {
    struct LegacyTemplate {
        QString slug;
        QString name;
        std::vector<LexiconEntry> entries;
    };
    struct Row {
        const char* term;
        const char* soundsLike; // null for none
    };

    // The four templates in order ("wort-funk", "vibe-coding", "ml-stt",
    // "apple"); built on each call, so entry ids are fresh every time.
    static std::vector<LegacyTemplate> templates();
    // Every slug on.
    static const std::map<QString, bool>& defaultActivation();
    static std::vector<LexiconEntry> makeEntries(const std::vector<Row>& rows);
};

} // namespace wf
