/*
 * Converts a lexicon entry to and from JSON and derives the smaller forms that rules and snapshots
 * use. Reading goes from the object's shape over the two required keys to the single fields, each
 * of which yields a value or an error text; an entry is returned only when no field failed. The
 * date form is handed through to every date, so a document must be read with the form it was
 * written in.
 */
#include "Lexicon/LexiconEntry.h"

#include "Lexicon/LexiconJSON.h"

namespace wf {
namespace {

template <class T> using Read = std::expected<T, QString>;

// An optional key: absent or null gives `fallback`; another type fails.
Read<bool> optionalBool(const nlohmann::json& object, const char* key, bool fallback) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return fallback;
    }
    // Nothing is converted: the number 1 or the text "true" fails here.
    if (!it->is_boolean()) {
        return std::unexpected(LexiconJSON::keyed(key, QStringLiteral("ist kein Wahrheitswert")));
    }
    return it->get<bool>();
}

// Absent and null both give an empty optional, while an empty text stays a present value.
Read<std::optional<QString>> optionalString(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return std::optional<QString>{};
    }
    if (!it->is_string()) {
        return std::unexpected(LexiconJSON::keyed(key, QStringLiteral("ist kein Text")));
    }
    return std::optional<QString>{LexiconJSON::string(*it)};
}

// A missing date is no error: it becomes the distant past, the same value the member has by
// default.
Read<ReferenceDate> optionalDate(const nlohmann::json& object, const char* key, LexiconDateForm form) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return ReferenceDate::distantPast();
    }
    return LexiconJSON::keyed(key, LexiconJSON::date(*it, form));
}

// Writes an absent text as an explicit null, which `optionalString` reads back as absent.
nlohmann::json nullable(const std::optional<QString>& text) {
    return text ? LexiconJSON::string(*text) : nlohmann::json(nullptr);
}

} // namespace

// Filled by position, so the order must match the fields of `SemanticPayload`. Switching an entry
// on or off or touching its dates leaves the payload equal.
LexiconEntry::SemanticPayload LexiconEntry::semanticPayload() const {
    return {id, term, soundsLike, ipa, isProtected};
}

LexiconRule::Source LexiconEntry::ruleSource() const {
    LexiconRule::Source source;
    // QUuid writes lower-case hex digits; the rule gets the id in upper case and without braces.
    source.entryID = id.toString(QUuid::WithoutBraces).toUpper().toStdU16String();
    source.term = term.toStdU16String();
    if (soundsLike) {
        source.soundsLike = soundsLike->toStdU16String();
    }
    return source;
}

LexiconEntry LexiconEntry::make(const QString& term, const std::optional<QString>& soundsLike) {
    LexiconEntry entry;
    entry.id = QUuid::createUuid();
    entry.term = term;
    entry.soundsLike = soundsLike;
    entry.createdAt = ReferenceDate::now();
    // Copied rather than read from the clock again, so that both dates of a new entry are exactly
    // equal.
    entry.updatedAt = entry.createdAt;
    return entry;
}

std::expected<LexiconEntry, QString> LexiconEntry::fromJSON(const nlohmann::json& object,
                                                            LexiconDateForm dates) {
    if (!object.is_object()) {
        return std::unexpected(QStringLiteral("kein JSON-Objekt"));
    }
    const auto id = object.find("id");
    if (id == object.end() || id->is_null()) {
        return std::unexpected(LexiconJSON::keyed("id", QStringLiteral("fehlt")));
    }
    const auto term = object.find("term");
    if (term == object.end() || term->is_null()) {
        return std::unexpected(LexiconJSON::keyed("term", QStringLiteral("fehlt")));
    }
    if (!term->is_string()) {
        return std::unexpected(LexiconJSON::keyed("term", QStringLiteral("ist kein Text")));
    }
    LexiconEntry entry;
    // All fields are read before any error is looked at. The results must stay in named variables,
    // because the loop below takes pointers to their errors.
    auto uuid = LexiconJSON::keyed("id", LexiconJSON::uuid(*id));
    auto soundsLike = optionalString(object, "soundsLike");
    auto ipa = optionalString(object, "ipa");
    auto isProtected = optionalBool(object, "isProtected", false);
    auto isEnabled = optionalBool(object, "isEnabled", true);
    auto suppress = optionalBool(object, "suppressRealWordWarning", false);
    auto createdAt = optionalDate(object, "createdAt", dates);
    auto updatedAt = optionalDate(object, "updatedAt", dates);
    // The order of this list decides which error is reported: with a bad "ipa" and a bad
    // "createdAt", the reason names "ipa". A missing "term" was reported earlier still, even when
    // the id is malformed too.
    for (const QString* error :
         {uuid ? nullptr : &uuid.error(), soundsLike ? nullptr : &soundsLike.error(),
          ipa ? nullptr : &ipa.error(), isProtected ? nullptr : &isProtected.error(),
          isEnabled ? nullptr : &isEnabled.error(), suppress ? nullptr : &suppress.error(),
          createdAt ? nullptr : &createdAt.error(), updatedAt ? nullptr : &updatedAt.error()}) {
        if (error != nullptr) {
            return std::unexpected(*error);
        }
    }
    // Dereferencing is defined only because the loop has ruled out an error in each result; a new
    // field must join that list before it is used here.
    entry.id = *uuid;
    entry.term = LexiconJSON::string(*term);
    entry.soundsLike = *soundsLike;
    entry.ipa = *ipa;
    entry.isProtected = *isProtected;
    entry.isEnabled = *isEnabled;
    entry.suppressRealWordWarning = *suppress;
    entry.createdAt = *createdAt;
    entry.updatedAt = *updatedAt;
    return entry;
}

nlohmann::json LexiconEntry::toJSON(LexiconDateForm dates) const {
    return nlohmann::json{
        {"id", LexiconJSON::uuid(id)},
        {"term", LexiconJSON::string(term)},
        {"soundsLike", nullable(soundsLike)},
        {"ipa", nullable(ipa)},
        {"isProtected", isProtected},
        {"isEnabled", isEnabled},
        {"suppressRealWordWarning", suppressRealWordWarning},
        {"createdAt", LexiconJSON::date(createdAt, dates)},
        {"updatedAt", LexiconJSON::date(updatedAt, dates)},
    };
}

} // namespace wf
