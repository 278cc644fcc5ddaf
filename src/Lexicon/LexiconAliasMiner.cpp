/*
 * Turns the user's corrections of processed text into suggestions for new aliases. `mine` splits
 * each processed text and its correction into tokens, takes the substituted word pairs and gathers
 * the plausible ones in one `Cluster` per corrected word. In a second pass it drops heard forms
 * that a `RuleIndex` of the existing rules or the user's dismissals already cover, and skips
 * clusters that are too rare or rejected. What remains is filled in with an example from
 * `contextSnippet` and a real-word check, then ranked. All state lives within one call.
 */
#include "Lexicon/LexiconAliasMiner.h"

#include "Layer2/CologneCode.h"
#include "Lexicon/CodePointOrder.h"
#include "Lexicon/LexiconAliasLinter.h"
#include "Lexicon/U16View.h"
#include "Logging/AppLog.h"
#include "Text/UnicodeText.h"

#include <algorithm>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace wf::LexiconAliasMiner {
namespace {

// Counted in user-perceived characters on each side of the match, as is the fallback length below.
constexpr int contextWindow = 24;
constexpr std::size_t exampleLimit = 3;
constexpr std::size_t minimumHeardLength = 3;
constexpr qsizetype fallbackSnippetLength = 80;
const QString ellipsis = QStringLiteral("…");

// Keys of `counts` by count descending, ties in code-point order after NFC.
QStringList byFrequency(const std::map<QString, int>& counts) {
    struct Item {
        QString form;
        QString composed;
        int count;
    };
    std::vector<Item> items;
    for (const auto& [form, count] : counts) {
        items.push_back({form, QString::fromStdU16String(UnicodeText::nfc(u16view(form))), count});
    }
    // With "kohl" 2, "cole" 5 and "call" 2 the result is "cole", "call", "kohl". Composing first
    // lets two encodings of the same accented letter rank alike; the returned forms stay
    // uncomposed.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        return a.count != b.count ? a.count > b.count : codePointLess(a.composed, b.composed);
    });
    QStringList forms;
    for (const Item& item : items) {
        forms.append(item.form);
    }
    return forms;
}

// Everything gathered for one corrected word.
struct Cluster {
    explicit Cluster(QString key)
        : canonicalKey(std::move(key)) {}

    QString canonicalKey;
    std::map<QString, int> heardCounts;
    std::map<QString, int> termSurfaceCounts;
    // Counts distinct entries, while `heardCounts` counts pairs: a word misheard twice in one
    // entry adds two there but one here. The vector below repeats the ids because a set would lose
    // the order in which they were first seen.
    std::set<QUuid> contributingEntries;
    std::vector<QUuid> exampleEntryIDs;
    std::optional<QDateTime> lastSeen; // absent: the distant past
    QString exampleContext;

    void ingest(const QString& heardSurface, const QString& correctedSurface, const QUuid& entryID,
                const QDateTime& timestamp, const QString& context) {
        ++heardCounts[heardSurface];
        ++termSurfaceCounts[correctedSurface];
        contributingEntries.insert(entryID);
        if (std::find(exampleEntryIDs.begin(), exampleEntryIDs.end(), entryID) == exampleEntryIDs.end()) {
            exampleEntryIDs.push_back(entryID);
        }
        // Time and context change together, so the example belongs to the newest entry. At equal
        // times the entry read later wins.
        if (!lastSeen || timestamp >= *lastSeen) {
            lastSeen = timestamp;
            exampleContext = context;
        }
    }

    QStringList heardByFrequency() const { return byFrequency(heardCounts); }

    QString dominantTermSurface() const {
        const QStringList forms = byFrequency(termSurfaceCounts);
        return forms.isEmpty() ? canonicalKey : forms.front();
    }
};

// What the rules already cover, built once per call.
struct RuleIndex {
    struct TokenSets {
        std::set<QString> termTokens;
        std::set<QString> aliasTokens;
    };

    // Applies across rules: a form that is an alias of one rule is not suggested for another
    // corrected word either. `tokenSets`, in contrast, is matched rule by rule.
    std::set<QString> existingAliases;
    std::vector<TokenSets> tokenSets;
    std::map<QString, QUuid> termIndex;

    explicit RuleIndex(const std::vector<LexiconRule>& rules) {
        for (const LexiconRule& rule : rules) {
            for (const std::u16string& alias : rule.aliases) {
                existingAliases.insert(QString::fromStdU16String(alias));
            }
            TokenSets sets;
            for (const Tok& token : tokenize(QString::fromStdU16String(rule.term))) {
                sets.termTokens.insert(token.key);
            }
            for (const std::u16string& soundsLike : rule.soundsLikeTokens) {
                for (const Tok& token : tokenize(QString::fromStdU16String(soundsLike))) {
                    sets.aliasTokens.insert(token.key);
                }
            }
            tokenSets.push_back(std::move(sets));

            const QString term = QString::fromStdU16String(UnicodeText::lower(rule.term));
            // The first rule with a given term keeps it; later ones are ignored. The whole
            // lower-cased term is the key, not its tokens. A malformed entry id becomes a null
            // `QUuid`.
            if (!term.isEmpty() && rule.entryID && !termIndex.contains(term)) {
                termIndex.emplace(term, QUuid::fromString(QString::fromStdU16String(*rule.entryID)));
            }
        }
    }

    bool isPairCovered(const QString& heard, const QString& corrected) const {
        // Both words must come from the same rule, but their positions are not compared. A rule
        // for "Big Apple" with the alias "bik appel" covers "bik" for "big" and also "bik" for
        // "apple".
        return std::any_of(tokenSets.begin(), tokenSets.end(), [&](const TokenSets& sets) {
            return sets.termTokens.contains(corrected) && sets.aliasTokens.contains(heard);
        });
    }
};

QString trimmed(const QString& text) {
    return QString::fromStdU16String(std::u16string(UnicodeText::trimWhitespace(u16view(text))));
}

// Caseless, canonically equivalent form of one piece of text.
std::u16string searchFold(std::u16string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    // Only borrows the text, without a copy, so `text` must stay alive until the value is first
    // changed. The `false` says that the text need not end in a zero.
    icu::UnicodeString value(false, text.data(), static_cast<int32_t>(text.size()));
    if (U_SUCCESS(status)) {
        value = nfd->normalize(value, status);
    }
    // Folding can leave text that is no longer fully decomposed, hence the second normalisation.
    // "É" and "é" both end as "e" plus a combining accent. If ICU has no normaliser, the case is
    // still folded.
    value.foldCase(U_FOLD_CASE_DEFAULT);
    if (U_SUCCESS(status)) {
        value = nfd->normalize(value, status);
    }
    return {reinterpret_cast<const char16_t*>(value.getBuffer()), static_cast<std::size_t>(value.length())};
}

} // namespace

QString contextSnippet(const QString& text, const QString& needle, int window) {
    // `view` and `clusters` point into this copy, so it must not change after they are made. The
    // line breaks are therefore replaced first, one character for one.
    QString flat = text;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const std::u16string_view view = u16view(flat);
    const auto clusters = UnicodeText::graphemes(view);
    const std::size_t count = clusters.size();
    // Takes cluster positions, `to` excluded, and cuts the UTF-16 text between them, so no
    // user-perceived character is split.
    const auto join = [&](std::size_t from, std::size_t to) {
        if (from >= to) {
            return QString();
        }
        const std::size_t begin = static_cast<std::size_t>(clusters[from].data() - view.data());
        const std::size_t end =
            static_cast<std::size_t>(clusters[to - 1].data() - view.data()) + clusters[to - 1].size();
        return QString::fromStdU16String(std::u16string(view.substr(begin, end - begin)));
    };

    const std::u16string wanted = searchFold(u16view(needle));
    std::vector<std::u16string> folded;
    if (!wanted.empty()) {
        // Folded one cluster at a time, so that a hit in the folded text can be traced back to
        // positions in the original.
        folded.reserve(count);
        for (const auto cluster : clusters) {
            folded.push_back(searchFold(cluster));
        }
    }
    for (std::size_t start = 0; !wanted.empty() && start < count; ++start) {
        std::u16string seen;
        for (std::size_t end = start; end < count; ++end) {
            seen += folded[end];
            // Compares folded lengths because folding can lengthen a cluster. For "strasse" in
            // "Straße" the sixth cluster, "ß" being the fifth, brings `seen` to seven units and
            // completes the match. A piece that is no prefix of the needle, or is longer, moves
            // the search to the next start.
            if (seen.size() > wanted.size() || wanted.compare(0, seen.size(), seen) != 0) {
                break;
            }
            if (seen.size() == wanted.size()) {
                // A negative window counts as 0. With window 24, a match on clusters 30 to 33 of
                // 100 gives `from` 6 and `to` 58, so both ends get an ellipsis; a match starting
                // at 24 or earlier gets none in front.
                const std::size_t width = static_cast<std::size_t>(std::max(window, 0));
                const std::size_t from = start > width ? start - width : 0;
                const std::size_t to = std::min(count, end + 1 + width);
                return (from > 0 ? ellipsis : QString()) + join(from, to) +
                       (to < count ? ellipsis : QString());
            }
        }
    }
    // Reached when the needle is empty or not found. A text of 80 clusters is returned whole; one
    // of 81 loses its last and gets an ellipsis.
    if (count <= static_cast<std::size_t>(fallbackSnippetLength)) {
        return flat;
    }
    return join(0, fallbackSnippetLength) + ellipsis;
}

std::vector<AliasSuggestion> mine(const AliasMiningRequest& request, const SpellChecker& checker) {
    const QStringList languages =
        request.languages ? *request.languages : LexiconAliasLinter::checkLanguages(checker);
    const RuleIndex rules(request.existingRules);

    std::map<QString, Cluster> clusters;
    std::size_t skippedLong = 0;
    for (const AliasMiningRecord& entry : request.entries) {
        const QString correction = trimmed(entry.correction);
        if (correction.isEmpty()) {
            continue;
        }
        const QString processed = trimmed(entry.processedText);
        if (processed.isEmpty()) {
            continue;
        }
        const std::vector<Tok> heardTokens = tokenize(processed);
        const std::vector<Tok> correctedTokens = tokenize(correction);
        // Checked before pairing, so the limit bounds what `substitutionPairs` has to work on. A
        // text of exactly the limit is still used.
        if (heardTokens.size() > maxTokensPerText || correctedTokens.size() > maxTokensPerText) {
            ++skippedLong;
            continue;
        }
        for (const SubstitutionPair& pair : substitutionPairs(heardTokens, correctedTokens)) {
            if (!isPlausibleMishearing(pair.heard, pair.corrected)) {
                continue;
            }
            // Measured in user-perceived characters, not UTF-16 units: "ab" is dropped and "abc"
            // kept.
            if (UnicodeText::graphemeCount(u16view(pair.heard.key)) < minimumHeardLength) {
                continue;
            }
            // An existing cluster is kept and added to. The heard word goes in as its key, so its
            // spellings are counted together, while the corrected word keeps its surface form for
            // choosing the suggested term.
            auto cluster = clusters.try_emplace(pair.corrected.key, pair.corrected.key).first;
            cluster->second.ingest(pair.heard.key, pair.corrected.surface, entry.id, entry.timestamp,
                                   processed);
        }
    }
    if (skippedLong > 0) {
        AppLog::systemLog(AppLog::Category::settings, AppLog::Level::notice,
                          QStringLiteral("alias miner: %1 corrected entries skipped (more than %2 words)")
                              .arg(skippedLong)
                              .arg(maxTokensPerText));
    }

    std::vector<AliasSuggestion> suggestions;
    for (const auto& [key, cluster] : clusters) {
        const auto dismissedFound = request.dismissedVariants.find(key);
        // Declared outside the conditional expression because `dismissed` refers to it for the
        // rest of this pass.
        const std::set<QString> noneDismissed;
        const std::set<QString>& dismissed =
            dismissedFound == request.dismissedVariants.end() ? noneDismissed : dismissedFound->second;

        QStringList open;
        for (const QString& form : cluster.heardByFrequency()) {
            if (!rules.existingAliases.contains(form) && !rules.isPairCovered(form, key) &&
                !dismissed.contains(form)) {
                open.append(form);
            }
        }
        // The threshold counts every contributing entry, also those whose heard form was filtered
        // out above. With a minimum of 3, two entries for a covered form and one for an open form
        // still yield a suggestion.
        if (open.isEmpty() || cluster.contributingEntries.size() <
                                  static_cast<std::size_t>(std::max(request.minFrequency, 0))) {
            continue;
        }
        if (request.rejected.contains(key)) {
            continue;
        }
        AliasSuggestion suggestion;
        suggestion.id = key;
        suggestion.canonicalKey = key;
        suggestion.heardSurface = open.front();
        suggestion.suggestedTerm = cluster.dominantTermSurface();
        suggestion.cologneCode =
            QString::fromStdU16String(CologneCode::of(u16view(suggestion.suggestedTerm)));
        suggestion.variants = open;
        suggestion.frequency = static_cast<int>(cluster.contributingEntries.size());
        // Set for each cluster, because one is created only directly before its first `ingest`.
        suggestion.lastSeen = *cluster.lastSeen;
        // The first three distinct entries in request order, not the newest three.
        suggestion.exampleEntryIDs.assign(
            cluster.exampleEntryIDs.begin(),
            cluster.exampleEntryIDs.begin() +
                static_cast<std::ptrdiff_t>(std::min(exampleLimit, cluster.exampleEntryIDs.size())));
        // The context comes from the newest entry, but `heardSurface` is the most frequent open
        // form. When that entry contained another form, the snippet falls back to the start of its
        // text.
        suggestion.exampleContext =
            contextSnippet(cluster.exampleContext, suggestion.heardSurface, contextWindow);
        if (const auto match = rules.termIndex.find(key); match != rules.termIndex.end()) {
            suggestion.matchingExistingEntryID = match->second;
        }
        // Tests only the most frequent open form; the other variants do not affect the flag.
        suggestion.realWordRisk = !languages.isEmpty() &&
                                  LexiconAliasLinter::isRealWord(checker, suggestion.heardSurface, languages);
        suggestions.push_back(std::move(suggestion));
    }

    std::sort(suggestions.begin(), suggestions.end(), [](const AliasSuggestion& a, const AliasSuggestion& b) {
        if (a.frequency != b.frequency) {
            return a.frequency > b.frequency;
        }
        if (a.lastSeen != b.lastSeen) {
            return a.lastSeen > b.lastSeen;
        }
        // Ids are unique map keys, so no two suggestions tie completely and the unstable sort
        // still gives a repeatable order.
        return codePointLess(a.id, b.id);
    });
    return suggestions;
}

} // namespace wf::LexiconAliasMiner
