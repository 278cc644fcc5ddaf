#pragma once

#include <QString>
#include <cstdint>
#include <map>
#include <optional>

namespace wf {

// How a backend that runs the model itself produced one answer: how much of
// the prompt it found decoded already, and how the answer was generated
// (tokens drafted and checked together with the drawn one, those kept, the
// decodes after the prompt's and their time). Written to the smoothing log
// record and to the history entry's extra metadata under `keys`; entries
// stored before these figures existed simply lack them.
struct SmoothingGenerationFigures {
    std::int32_t promptTokens = 0;
    std::int32_t reusedPromptTokens = 0;
    std::int32_t draftedTokens = 0;
    std::int32_t keptDraftTokens = 0;
    std::int32_t decodes = 0;
    std::int64_t generationMs = 0;

    bool operator==(const SmoothingGenerationFigures&) const = default;

    struct Keys {
        static QString promptTokens() { return QStringLiteral("layer3PromptTokens"); }
        static QString reusedPromptTokens() { return QStringLiteral("layer3ReusedPromptTokens"); }
        static QString draftedTokens() { return QStringLiteral("layer3DraftedTokens"); }
        static QString keptDraftTokens() { return QStringLiteral("layer3KeptDraftTokens"); }
        static QString decodes() { return QStringLiteral("layer3Decodes"); }
        static QString generationMs() { return QStringLiteral("layer3GenerationMs"); }
    };

    // The figures as text values, for a log record or the extra metadata.
    std::map<QString, QString> entries() const {
        return {{Keys::promptTokens(), QString::number(promptTokens)},
                {Keys::reusedPromptTokens(), QString::number(reusedPromptTokens)},
                {Keys::draftedTokens(), QString::number(draftedTokens)},
                {Keys::keptDraftTokens(), QString::number(keptDraftTokens)},
                {Keys::decodes(), QString::number(decodes)},
                {Keys::generationMs(), QString::number(generationMs)}};
    }

    // The figures stored in `entries`; none unless every one is there as a
    // whole number that is not negative (an older entry has none of them).
    static std::optional<SmoothingGenerationFigures> from(const std::map<QString, QString>& entries) {
        const auto read = [&entries](const QString& key) -> std::optional<std::int64_t> {
            const auto found = entries.find(key);
            if (found == entries.end()) {
                return std::nullopt;
            }
            bool ok = false;
            const qlonglong value = found->second.toLongLong(&ok);
            return ok && value >= 0 ? std::optional<std::int64_t>(value) : std::nullopt;
        };
        const auto prompt = read(Keys::promptTokens());
        const auto reused = read(Keys::reusedPromptTokens());
        const auto drafted = read(Keys::draftedTokens());
        const auto kept = read(Keys::keptDraftTokens());
        const auto decodes = read(Keys::decodes());
        const auto ms = read(Keys::generationMs());
        constexpr std::int64_t most = INT32_MAX;
        if (!prompt || !reused || !drafted || !kept || !decodes || !ms || *prompt > most || *reused > most ||
            *drafted > most || *kept > most || *decodes > most) {
            return std::nullopt;
        }
        return SmoothingGenerationFigures{
            static_cast<std::int32_t>(*prompt),  static_cast<std::int32_t>(*reused),
            static_cast<std::int32_t>(*drafted), static_cast<std::int32_t>(*kept),
            static_cast<std::int32_t>(*decodes), *ms};
    }
};

} // namespace wf
