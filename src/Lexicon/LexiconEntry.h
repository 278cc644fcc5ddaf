#pragma once

#include "Layer2/LexiconRule.h"
#include "Lexicon/ReferenceDate.h"

#include <QString>
#include <QUuid>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace wf {

// One term of the user's vocabulary: the written form a dictation must
// produce, the variants a recogniser hears instead ("klingt wie", separated by
// commas), an optional pronunciation hint and its switches. A plain value.
struct LexiconEntry {
    QUuid id;
    QString term;
    std::optional<QString> soundsLike;
    std::optional<QString> ipa;
    bool isProtected = false;
    bool isEnabled = true;
    bool suppressRealWordWarning = false;
    ReferenceDate createdAt = ReferenceDate::distantPast();
    ReferenceDate updatedAt = ReferenceDate::distantPast();

    bool operator==(const LexiconEntry&) const = default;

    // The fields that change what a dictation produces; the lexicon snapshot
    // is built from them.
    struct SemanticPayload {
        QUuid id;
        QString term;
        std::optional<QString> soundsLike;
        std::optional<QString> ipa;
        bool isProtected = false;
        bool operator==(const SemanticPayload&) const = default;
    };
    SemanticPayload semanticPayload() const;

    // What the Layer-2 lexicon rule is built from: `LexiconRule::from(entry.ruleSource())`.
    LexiconRule::Source ruleSource() const;

    // A new entry made by the system: fresh id, both dates now.
    static LexiconEntry make(const QString& term, const std::optional<QString>& soundsLike = std::nullopt);

    // The JSON form shared by the lexicon file and the exchange documents,
    // which differ only in how dates are written. Reading fails (with a German
    // reason naming the key, shown by the import) when "id" or "term" is
    // missing or null, the id is no UUID, or a present key has the wrong type
    // or date form; absent or null optional keys take their defaults. Writing
    // always gives all nine keys.
    static std::expected<LexiconEntry, QString>
    fromJSON(const nlohmann::json& object, LexiconDateForm dates = LexiconDateForm::referenceSeconds);
    nlohmann::json toJSON(LexiconDateForm dates = LexiconDateForm::referenceSeconds) const;
};

} // namespace wf
