/*
 * Stores lexicon hits as JSON, reads them back, and reports protected terms that Layer 2 still had
 * but the Layer 3 output lost. Reading is strict: one malformed hit makes the whole record absent,
 * so a caller never gets a partial list. The loss check rests on `wordAwareOccurrences`, which
 * counts a term only where no letter or number touches it.
 */
#include "Lexicon/LexiconHits.h"

#include "Text/CharacterRanges.h"

#include <algorithm>

namespace wf {
namespace {

QString uuidText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

nlohmann::json hitToJSON(const LexiconHits::Hit& hit) {
    return nlohmann::json{{"entryID", uuidText(hit.entryID).toStdString()},
                          {"term", hit.term.toStdString()},
                          {"surface", hit.surface.toStdString()},
                          {"count", hit.count},
                          {"layer", hit.layer.toStdString()}};
}

std::optional<LexiconHits::Hit> hitFromJSON(const nlohmann::json& json) {
    if (!json.is_object()) {
        return std::nullopt;
    }
    // Types are checked before any `get`, which would throw on a mismatch.
    for (const char* key : {"entryID", "term", "surface", "layer"}) {
        if (!json.contains(key) || !json.at(key).is_string()) {
            return std::nullopt;
        }
    }
    // The count must be written as an integer: 2 passes, 2.0 does not.
    if (!json.contains("count") || !json.at("count").is_number_integer()) {
        return std::nullopt;
    }
    const QUuid id = QUuid::fromString(QString::fromStdString(json.at("entryID").get<std::string>()));
    // QUuid returns the null id for unreadable text as well, so the raw text tells a failed parse
    // from a null id that was really written.
    if (id.isNull() && json.at("entryID").get<std::string>() != "00000000-0000-0000-0000-000000000000") {
        return std::nullopt;
    }
    return LexiconHits::Hit{id, QString::fromStdString(json.at("term").get<std::string>()),
                            QString::fromStdString(json.at("surface").get<std::string>()),
                            json.at("count").get<std::int64_t>(),
                            QString::fromStdString(json.at("layer").get<std::string>())};
}

// An empty array is a valid, empty list; only a missing key, another type or a bad element gives
// nothing.
std::optional<std::vector<LexiconHits::Hit>> hitsFromJSON(const nlohmann::json& json, const char* key) {
    if (!json.contains(key) || !json.at(key).is_array()) {
        return std::nullopt;
    }
    std::vector<LexiconHits::Hit> hits;
    for (const auto& element : json.at(key)) {
        auto hit = hitFromJSON(element);
        if (!hit) {
            return std::nullopt;
        }
        hits.push_back(std::move(*hit));
    }
    return hits;
}

nlohmann::json hitsToJSON(const std::vector<LexiconHits::Hit>& hits) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& hit : hits) {
        array.push_back(hitToJSON(hit));
    }
    return array;
}

} // namespace

// Built on the first call and shared by all callers, so the reference stays valid after the call
// returns.
const LexiconHits& LexiconHits::empty() {
    static const LexiconHits value;
    return value;
}

nlohmann::json LexiconHits::toJSON() const {
    return nlohmann::json{{"term", hitsToJSON(term)},
                          {"soundsLike", hitsToJSON(soundsLike)},
                          {"protectedBlocked", hitsToJSON(protectedBlocked)}};
}

// All three lists are required, matching `toJSON`, which writes an empty list as an empty array.
// Other keys are ignored.
std::optional<LexiconHits> LexiconHits::fromJSON(const nlohmann::json& json) {
    if (!json.is_object()) {
        return std::nullopt;
    }
    auto termHits = hitsFromJSON(json, "term");
    auto soundsLikeHits = hitsFromJSON(json, "soundsLike");
    auto blockedHits = hitsFromJSON(json, "protectedBlocked");
    if (!termHits || !soundsLikeHits || !blockedHits) {
        return std::nullopt;
    }
    return LexiconHits{std::move(*termHits), std::move(*soundsLikeHits), std::move(*blockedHits)};
}

// For example, "Rom" in "Rom, Roman, rom" counts 2: the first is followed by a comma and the last
// ends the text, but in "Roman" an "a" follows.
int LexiconHits::wordAwareOccurrences(const QString& needle, const QString& text) {
    if (needle.isEmpty() || text.isEmpty()) {
        return 0;
    }
    // Whole characters are needed to look backwards: one may take several UTF-16 units, so
    // `match.start - 1` could fall inside it. The binary search below relies on their text order.
    const auto parts = CharacterRanges::clusters(text);
    int count = 0;
    for (const auto& match : CharacterRanges::caseInsensitiveMatches(text, needle)) {
        bool clearBefore = true;
        if (match.start > 0) {
            // The character that ends where the match begins.
            const auto before = std::lower_bound(
                parts.begin(), parts.end(), match.start,
                [](const CharacterRanges::Cluster& c, qsizetype pos) { return c.end < pos; });
            // In "aRom" the match starts at 1; the first cluster with an end of at least 1 is "a",
            // a letter, so the match is not clear.
            clearBefore =
                before == parts.end() || !CharacterRanges::startsWithLetterOrNumber(text, before->start);
        }
        // The end test comes first, so nothing is read past the text.
        const bool clearAfter =
            match.end >= text.size() || !CharacterRanges::startsWithLetterOrNumber(text, match.end);
        if (clearBefore && clearAfter) {
            ++count;
        }
    }
    return count;
}

std::vector<LexiconHits::Hit>
LexiconHits::protectedDropped(const std::vector<ProtectedTermRef>& protectedTerms, const QString& layer2Text,
                              const std::optional<QString>& layer3Output,
                              const std::optional<QString>& injectDecision) {
    std::vector<Hit> hits;
    // Without a Layer 3 output there is nothing to compare, so no term counts as lost.
    if (!layer3Output || layer3Output->isEmpty() || protectedTerms.empty()) {
        return hits;
    }
    // The decision only selects the label that all hits of this call share; it does not affect
    // which terms are found.
    const bool layer2Injected = injectDecision && (*injectDecision == QLatin1String("layer2-sanity") ||
                                                   *injectDecision == QLatin1String("layer2-lexicon"));
    const QString layer =
        layer2Injected ? QStringLiteral("guardrail-block") : QStringLiteral("layer3-restored");
    for (const auto& ref : protectedTerms) {
        if (ref.term.isEmpty()) {
            continue;
        }
        const int inLayer2 = wordAwareOccurrences(ref.term, layer2Text);
        // A term that Layer 2 did not contain cannot have been dropped after it.
        if (inLayer2 == 0) {
            continue;
        }
        // Only a complete loss counts. With 3 occurrences in Layer 2 and 1 left there is no hit;
        // with 0 left there is one hit with count 3. A term left in different case counts as kept.
        if (wordAwareOccurrences(ref.term, *layer3Output) == 0) {
            hits.push_back(Hit{ref.entryID, ref.term, ref.term, inLayer2, layer});
        }
    }
    return hits;
}

} // namespace wf
