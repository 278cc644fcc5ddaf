// The read side of the lexicon store: active entries, the speech engine's
// initial prompt and the lexicon snapshot.
#include "Lexicon/LexiconJSON.h"
#include "Lexicon/LexiconStore.h"
#include "Lexicon/LexiconTermCollator.h"
#include "Logging/AppLog.h"
#include "Text/TextPrimitives.h"
#include "Text/UnicodeText.h"

#include <QStringList>
#include <algorithm>
#include <memory>
#include <openssl/evp.h>

namespace wf {
namespace {

// Empty pieces are dropped and the order is kept: "a, ,b" gives "a" and "b". Repeated variants
// stay in; `unionSoundsLike` removes them.
QStringList splitVariants(const std::optional<QString>& field) {
    QStringList variants;
    if (!field) {
        return variants;
    }
    for (const QString& piece : field->split(QLatin1Char(','))) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty()) {
            variants.push_back(trimmed);
        }
    }
    return variants;
}

std::u16string u16(const QString& text) {
    return text.toStdU16String();
}

// Counts bytes, not characters: "ü" is one UTF-16 unit but two bytes.
int utf8Length(std::u16string_view piece) {
    return static_cast<int>(UnicodeText::toUtf8(piece).size());
}

} // namespace

std::vector<LexiconEntry> LexiconStore::entries() const {
    std::map<QString, LexiconEntry> byKey;
    // The map sorts by key, so the order of first appearance is kept separately. The result lists
    // user terms in library order, then terms found only in built-in libraries;
    // `buildInitialPrompt` relies on this, as it drops entries from the end.
    std::vector<QString> order;
    for (const LexiconLibrary& library : libraries_) {
        if (!library.kind.isUser() || !library.isEnabled) {
            continue;
        }
        for (const LexiconEntry& entry : library.entries) {
            if (!entry.isEnabled) {
                continue;
            }
            const QString key = entry.term.toLower();
            // `try_emplace` leaves an existing entry alone, so a later user entry with the same
            // term is ignored completely, its variants included.
            if (byKey.try_emplace(key, entry).second) {
                order.push_back(key);
            }
        }
    }
    // A second pass, so that user entries win wherever the built-in libraries stand in
    // `libraries_`.
    for (const LexiconLibrary& library : libraries_) {
        if (library.kind.isUser() || !library.isEnabled) {
            continue;
        }
        for (const LexiconEntry& entry : library.entries) {
            if (!entry.isEnabled) {
                continue;
            }
            const QString key = entry.term.toLower();
            if (auto found = byKey.find(key); found != byKey.end()) {
                // Only the variants grow, the earlier ones first; term, IPA and protection stay as
                // they are. The same applies when two built-in libraries share a term.
                found->second.soundsLike = unionSoundsLike(found->second.soundsLike, entry.soundsLike);
            } else {
                byKey.emplace(key, entry);
                order.push_back(key);
            }
        }
    }
    std::vector<LexiconEntry> active;
    active.reserve(order.size());
    for (const QString& key : order) {
        active.push_back(byKey.at(key));
    }
    return active;
}

int LexiconStore::aggregateActiveTermCount() const {
    return static_cast<int>(entries().size());
}

const QString& LexiconStore::initialPromptInstruction() {
    // Built on the first call and then kept, so the returned reference stays valid until the
    // program ends.
    static const QString instruction =
        QStringLiteral(
            "Sprache: Deutsch. Bitte wörtlich auf Deutsch transkribieren. Äußerungen enthalten auch "
            "Fachbegriffe. Diktier-Steuerwörter wörtlich transkribieren: ") +
        QStringList{QStringLiteral("Anführungszeichen"), QStringLiteral("Zitat"),
                    QStringLiteral("Anfangzeichen"), QStringLiteral("Anfangszeichen"),
                    QStringLiteral("Anführungs Zeichen")}
            .join(QStringLiteral(", ")) +
        QStringLiteral(".");
    return instruction;
}

int LexiconStore::estimatePromptTokens(const QString& text) {
    // The engine's tokenizer is byte-level BPE after splitting into letter
    // runs, digit runs and other runs. German words and invented terms rarely
    // compress below two bytes per token, so a letter run is counted as half
    // its UTF-8 bytes (rounded up), every digit and every other character as
    // one token. This overestimates common words, which keeps the budget safe.
    const std::u16string source = u16(text);
    int tokens = 0;
    std::size_t i = 0;
    while (i < source.size()) {
        // Receives the number of UTF-16 units the code point takes, so a surrogate pair is stepped
        // over as a whole and counts as one character.
        std::size_t len = 1;
        const char32_t c = UnicodeText::codePointAt(source, i, &len);
        if (c == u' ') {
            ++i; // a blank joins the following piece
            continue;
        }
        if (UnicodeText::isLetterScalar(c)) {
            std::size_t end = i;
            while (end < source.size()) {
                std::size_t l = 1;
                if (!UnicodeText::isLetterScalar(UnicodeText::codePointAt(source, end, &l))) {
                    break;
                }
                end += l;
            }
            // Adding 1 before halving rounds up. Example: "Müller 42" has a letter run of 7 bytes,
            // which gives 4 tokens; the blank is free and the two digits cost one each, so the
            // text counts as 6.
            tokens += (utf8Length(std::u16string_view(source).substr(i, end - i)) + 1) / 2;
            i = end;
            continue;
        }
        ++tokens;
        i += len;
    }
    return tokens;
}

QString LexiconStore::buildInitialPrompt(const PromptTokenCounter& countTokens) const {
    return buildInitialPrompt(entries(), countTokens);
}

QString LexiconStore::buildInitialPrompt(const std::vector<LexiconEntry>& activeEntries,
                                         const PromptTokenCounter& countTokens) {
    const QString& instruction = initialPromptInstruction();
    // With no terms the "Vokabular" label is left out as well.
    if (activeEntries.empty()) {
        return instruction;
    }
    QStringList items;
    for (const LexiconEntry& entry : activeEntries) {
        if (entry.soundsLike && !entry.soundsLike->isEmpty()) {
            const QString latin = stripNonLatinAliases(*entry.soundsLike);
            // When every variant contains Cyrillic, nothing remains and the entry falls through to
            // its bare term instead of getting an empty "klingt wie" bracket.
            if (!latin.isEmpty()) {
                items.push_back(entry.term + QStringLiteral(" (klingt wie ") + latin + QStringLiteral(")"));
                continue;
            }
        }
        items.push_back(entry.term);
    }

    // Fit the vocabulary into what the engine keeps, front entries first, so
    // the instruction at the start is never cut away.
    const QString lead = instruction + QStringLiteral(" Vokabular: ");
    QString prompt;
    int kept = 0;
    for (const QString& item : items) {
        // Each candidate is a complete prompt with its closing full stop, so the count covers
        // exactly what would be returned. `chopped(1)` takes the previous full stop off again:
        // "Vokabular: Foo." becomes "Vokabular: Foo, Bar."
        const QString candidate =
            (kept == 0 ? lead : prompt.chopped(1) + QStringLiteral(", ")) + item + QStringLiteral(".");
        // Stops at the first item that does not fit, even if a shorter one further back would. The
        // kept items are therefore always an unbroken run from the front, and the log line can
        // give the rest as a simple difference.
        if (countTokens(candidate) > initialPromptTokenBudget) {
            break;
        }
        prompt = candidate;
        ++kept;
    }
    if (kept < items.size()) {
        AppLog::systemLog(AppLog::Category::settings, AppLog::Level::notice,
                          QStringLiteral("initial prompt: %1 of %2 lexicon terms left out (token budget %3)")
                              .arg(items.size() - kept)
                              .arg(items.size())
                              .arg(initialPromptTokenBudget));
    }
    // If not even the first item fitted, `prompt` is still empty and the instruction goes out
    // alone.
    return kept == 0 ? instruction : prompt;
}

std::expected<QByteArray, QString>
LexiconStore::encodeCanonicalSnapshotPayload(const std::vector<LexiconEntry>& entries) {
    std::vector<LexiconEntry> sorted = entries;
    const LexiconTermCollator collator;
    // Stable, so terms the collator treats as equal keep the order they came in, and the same list
    // always yields the same bytes and hash.
    std::stable_sort(sorted.begin(), sorted.end(), [&](const LexiconEntry& a, const LexiconEntry& b) {
        return collator.less(a.term, b.term);
    });
    // Must be created as an array: a default-constructed JSON value is null and would be written
    // as "null" instead of "[]" for an empty lexicon.
    nlohmann::json payload = nlohmann::json::array();
    for (const LexiconEntry& entry : sorted) {
        const auto semantic = entry.semanticPayload();
        // Only these fields and the two optional ones below reach the hash. A new `updatedAt`
        // alone leaves it unchanged, while a new id changes it even if the text is the same.
        nlohmann::json object{{"id", LexiconJSON::uuid(semantic.id)},
                              {"isProtected", semantic.isProtected},
                              {"term", LexiconJSON::string(semantic.term)}};
        // An absent hint leaves its key out instead of writing null; changing this would change
        // the hash of every lexicon with such an entry.
        if (semantic.ipa) {
            object["ipa"] = LexiconJSON::string(*semantic.ipa);
        }
        if (semantic.soundsLike) {
            object["soundsLike"] = LexiconJSON::string(*semantic.soundsLike);
        }
        payload.push_back(std::move(object));
    }
    return LexiconJSON::dump(payload);
}

QString LexiconStore::sha256Hex(const QByteArray& bytes) {
    // The buffer has room for any digest OpenSSL offers; `length` receives the size really used,
    // 32 bytes for SHA-256, which become 64 hex digits.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.constData(), static_cast<size_t>(bytes.size()), digest, &length, EVP_sha256(),
                   nullptr) != 1) {
        // A failed digest gives an empty string, not a hash, and is not logged here.
        return {};
    }
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex());
}

QString LexiconStore::currentSnapshotHash() const {
    const auto payload = encodeCanonicalSnapshotPayload(entries());
    if (!payload) {
        AppLog::systemLog(AppLog::Category::settings, AppLog::Level::fault,
                          QStringLiteral("lexicon snapshot hash payload encode failed: ") + payload.error());
        // After an encoding failure the caller still gets the hash of empty input; the log entry
        // is the only sign of the failure.
        return sha256Hex({});
    }
    return sha256Hex(*payload);
}

LexiconStore::SnapshotBundle LexiconStore::currentSnapshotBundle() const {
    // The entries are fetched once, and hash and payload are both derived from that list, so on
    // success all three parts describe the same state.
    SnapshotBundle bundle{entries(), {}, {}};
    const auto payload = encodeCanonicalSnapshotPayload(bundle.entries);
    if (!payload) {
        AppLog::systemLog(AppLog::Category::settings, AppLog::Level::fault,
                          QStringLiteral("lexicon snapshot bundle encode failed: ") + payload.error());
        bundle.hash = sha256Hex({});
        bundle.payloadJSON = QStringLiteral("[]");
        return bundle;
    }
    bundle.hash = sha256Hex(*payload);
    bundle.payloadJSON = QString::fromUtf8(*payload);
    return bundle;
}

std::optional<QString> LexiconStore::unionSoundsLike(const std::optional<QString>& primary,
                                                     const std::optional<QString>& secondary) {
    QStringList kept;
    QStringList seen;
    // Joining primary before secondary makes the primary's spelling win. The result is always
    // joined with ", ", so "a,b" comes back as "a, b" even when the other side is absent.
    for (const QString& variant : splitVariants(primary) + splitVariants(secondary)) {
        const QString key = variant.toLower();
        if (!seen.contains(key)) {
            seen.push_back(key);
            kept.push_back(variant);
        }
    }
    // Fields that hold only commas and blanks also end here and count as absent.
    if (kept.isEmpty()) {
        return std::nullopt;
    }
    return kept.join(QStringLiteral(", "));
}

QString LexiconStore::stripNonLatinAliases(const QString& soundsLike) {
    QStringList kept;
    for (const QString& piece : soundsLike.split(QLatin1Char(','))) {
        const QString trimmed = piece.trimmed();
        // One Cyrillic letter drops the whole variant: "Foo, Фу, Bar" gives "Foo, Bar". Other
        // non-Latin scripts are not filtered. The result is empty when nothing is left, which
        // callers have to check.
        if (!trimmed.isEmpty() && !TextPrimitives::containsCyrillic(u16(trimmed))) {
            kept.push_back(trimmed);
        }
    }
    return kept.join(QStringLiteral(", "));
}

std::optional<QString> LexiconStore::cleanHint(const std::optional<QString>& hint) {
    if (!hint) {
        return std::nullopt;
    }
    const QString trimmed = hint->trimmed();
    // Mapping blank to absent gives "no hint" a single form, so comparisons such as the one in
    // `update` see no change between an empty field and a missing one.
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    return trimmed;
}

} // namespace wf
