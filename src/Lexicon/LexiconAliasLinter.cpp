/*
 * Checks lexicon entries for aliases that a spell checker accepts as ordinary words. `audit`
 * settles the languages once, takes the entries that `auditableEntries` lets through and asks
 * `warning` about each; the collected warnings are sorted at the end. `warning` and
 * `realWordAliases` share `riskyAliases`, which splits the aliases and passes the single words on
 * to `isRealWord`. Nothing is stored between calls, so the cost lies in the spell checker's
 * lookups.
 */
#include "Lexicon/LexiconAliasLinter.h"

#include "Layer2/LexiconRule.h"
#include "Lexicon/U16View.h"
#include "Text/UnicodeText.h"

#include <QCollator>
#include <algorithm>

namespace wf::LexiconAliasLinter {
namespace {

QStringList resolve(const SpellChecker& checker, const std::optional<QStringList>& languages) {
    return languages ? *languages : checkLanguages(checker);
}

bool hasWhitespace(std::u16string_view text) {
    // Advances by whole code points, so a surrogate pair is tested as one character.
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 1;
        if (UnicodeText::isWhitespace(UnicodeText::codePointAt(text, i, &length))) {
            return true;
        }
        i += length;
    }
    return false;
}

// The word with its first user-perceived character upper-cased.
QString capitalised(const QString& word) {
    const std::u16string_view text = u16view(word);
    const auto clusters = UnicodeText::graphemes(text);
    if (clusters.empty()) {
        return word;
    }
    // Built as a new string, not changed in place, because upper-casing can alter the length: in
    // Unicode's full mapping "ß" becomes "SS".
    std::u16string out = UnicodeText::upper(clusters.front());
    out.append(text.substr(clusters.front().size()));
    return QString::fromStdU16String(out);
}

QStringList riskyAliases(const SpellChecker& checker, const std::optional<QString>& soundsLike,
                         const QString& term, const QStringList& languages) {
    if (languages.isEmpty()) {
        return {};
    }
    // Brought to the aliases' lower-case form before comparing. For the term " Haus " the alias
    // "haus" is skipped, since it is the term's own word and not a different one.
    const std::u16string normalisedTerm = UnicodeText::lower(UnicodeText::trimWhitespace(u16view(term)));
    std::optional<std::u16string> source;
    if (soundsLike) {
        source = soundsLike->toStdU16String();
    }
    QStringList risky;
    for (const std::u16string& alias : LexiconRule::splitSoundsLikeTokens(source)) {
        if (hasWhitespace(alias) || alias == normalisedTerm) {
            continue;
        }
        const QString word = QString::fromStdU16String(alias);
        if (isRealWord(checker, word, languages)) {
            risky.append(word);
        }
    }
    return risky;
}

} // namespace

QStringList checkLanguages(const SpellChecker& checker) {
    const QStringList available = checker.availableLanguages();
    QStringList languages;
    // The order comes from this list, not from the checker: with "en", "fr", "de" available the
    // result is "de", "en".
    for (const QString& candidate : {QStringLiteral("de"), QStringLiteral("en")}) {
        if (available.contains(candidate, Qt::CaseSensitive)) {
            languages.append(candidate);
        }
    }
    return languages;
}

bool isRealWord(const SpellChecker& checker, const QString& word, const QStringList& languages) {
    // The word as given is tried first. The capitalised form is needed because German nouns are
    // spelled with a capital and aliases arrive in lower case; it is left out when it equals the
    // word. With two languages that makes at most four lookups, and the first hit ends the search.
    QStringList candidates{word};
    if (const QString upper = capitalised(word); upper != word) {
        candidates.append(upper);
    }
    for (const QString& language : languages) {
        for (const QString& candidate : candidates) {
            if (checker.isCorrect(candidate, language)) {
                return true;
            }
        }
    }
    return false;
}

QStringList realWordAliases(const SpellChecker& checker, const std::optional<QString>& soundsLike,
                            const QString& term, const std::optional<QStringList>& languages) {
    return riskyAliases(checker, soundsLike, term, resolve(checker, languages));
}

std::vector<LexiconEntry> auditableEntries(const LexiconLibrary& library) {
    if (library.isBuiltIn() || !library.isEnabled) {
        return {};
    }
    std::vector<LexiconEntry> entries;
    std::copy_if(library.entries.begin(), library.entries.end(), std::back_inserter(entries),
                 [](const LexiconEntry& entry) { return entry.isEnabled && !entry.suppressRealWordWarning; });
    return entries;
}

std::optional<LexiconAliasWarning> warning(const SpellChecker& checker, const LexiconEntry& entry,
                                           const LexiconLibrary& library, const QStringList& languages) {
    // Looks neither at `isEnabled` nor at `suppressRealWordWarning`; a caller that wants those
    // respected must filter with `auditableEntries` first, as `audit` does.
    QStringList risky = riskyAliases(checker, entry.soundsLike, entry.term, languages);
    if (risky.isEmpty()) {
        return std::nullopt;
    }
    // Filled by position. The first two values are both `QUuid`, so swapping entry and library
    // would still compile.
    return LexiconAliasWarning{entry.id, library.id, library.name, entry.term, std::move(risky)};
}

std::vector<LexiconAliasWarning> sorted(std::vector<LexiconAliasWarning> warnings) {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Terms that differ only in case, such as "haus" and "Haus", compare equal here and stay in
    // the order of the libraries and their entries.
    std::stable_sort(warnings.begin(), warnings.end(),
                     [&](const LexiconAliasWarning& a, const LexiconAliasWarning& b) {
                         return collator.compare(a.term, b.term) < 0;
                     });
    return warnings;
}

std::vector<LexiconAliasWarning> audit(const SpellChecker& checker,
                                       const std::vector<LexiconLibrary>& libraries,
                                       const std::optional<QStringList>& languages) {
    // A default-constructed stop token has no stop source, so this audit runs to its end.
    return audit(checker, libraries, languages, std::stop_token{});
}

std::vector<LexiconAliasWarning> audit(const SpellChecker& checker,
                                       const std::vector<LexiconLibrary>& libraries,
                                       const std::optional<QStringList>& languages, std::stop_token stop) {
    // Resolved once for the whole run, so the checker is not asked for its languages again at each
    // entry.
    const QStringList resolved = resolve(checker, languages);
    if (resolved.isEmpty()) {
        return {};
    }
    std::vector<LexiconAliasWarning> warnings;
    for (const LexiconLibrary& library : libraries) {
        for (const LexiconEntry& entry : auditableEntries(library)) {
            // Asked between entries, so the lookups of an entry already begun are finished first.
            // A stop requested during the last entry or the sorting no longer has an effect, and
            // the full list is returned.
            if (stop.stop_requested()) {
                return {};
            }
            if (auto found = warning(checker, entry, library, resolved)) {
                warnings.push_back(std::move(*found));
            }
        }
    }
    return sorted(std::move(warnings));
}

} // namespace wf::LexiconAliasLinter
