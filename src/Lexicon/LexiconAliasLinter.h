#pragma once

#include "Lexicon/LexiconLibrary.h"
#include "Lexicon/SpellChecker.h"

#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>
#include <stop_token>
#include <vector>

namespace wf {

// One lexicon entry whose sounds-like aliases include ordinary words, which
// Layer 2 would then replace by the term even where the user meant the word.
struct LexiconAliasWarning {
    QUuid entryID;
    QUuid libId;
    QString libName;          // at the time of the audit
    QString term;             // as stored
    QStringList riskyAliases; // lower-cased, in entry order, no duplicates

    const QUuid& id() const { return entryID; }
    bool operator==(const LexiconAliasWarning&) const = default;
};

// Finds single-word aliases that are ordinary German or English words. Keeps
// no state; the dictionary is the spell checker passed in.
//
// Wherever `languages` is optional, absent means `checkLanguages()` and an
// empty list means no language, so nothing is reported.
namespace LexiconAliasLinter {

// "de" and "en", in that order, as far as the spell checker has them.
QStringList checkLanguages(const SpellChecker& checker);

// True when the checker accepts the word, or the word with its first character
// upper-cased ("haus" counts through "Haus"), in one of `languages`.
bool isRealWord(const SpellChecker& checker, const QString& word, const QStringList& languages);

// The entry's aliases that are real words: split as Layer 2 splits them,
// without aliases that contain white space or equal the trimmed, lower-cased
// term.
QStringList realWordAliases(const SpellChecker& checker, const std::optional<QString>& soundsLike,
                            const QString& term, const std::optional<QStringList>& languages = std::nullopt);

// Enabled entries without a suppressed warning, of an enabled user library;
// nothing of a switched-off or built-in library.
std::vector<LexiconEntry> auditableEntries(const LexiconLibrary& library);

std::optional<LexiconAliasWarning> warning(const SpellChecker& checker, const LexiconEntry& entry,
                                           const LexiconLibrary& library, const QStringList& languages);

// Stable, by term under the current locale's case-insensitive collation.
std::vector<LexiconAliasWarning> sorted(std::vector<LexiconAliasWarning> warnings);

// Every warning of the libraries, sorted. Runs on the calling thread.
std::vector<LexiconAliasWarning> audit(const SpellChecker& checker,
                                       const std::vector<LexiconLibrary>& libraries,
                                       const std::optional<QStringList>& languages = std::nullopt);

// `audit` that looks at `stop` before each auditable entry: once a stop is
// requested it ends with the empty list, never a partial one.
std::vector<LexiconAliasWarning> audit(const SpellChecker& checker,
                                       const std::vector<LexiconLibrary>& libraries,
                                       const std::optional<QStringList>& languages, std::stop_token stop);

} // namespace LexiconAliasLinter
} // namespace wf
