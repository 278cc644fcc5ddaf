#include "PostProcessing/Smoothing/EmojiStrategy.h"

#include "Settings/RawValueEnum.h"

namespace wf {

QString rawValue(EmojiStrategy value) {
    switch (value) {
    case EmojiStrategy::unicode:
        return QStringLiteral("unicode");
    case EmojiStrategy::textual:
        return QStringLiteral("textual");
    case EmojiStrategy::disabled:
        return QStringLiteral("disabled");
    }
    return {};
}

std::optional<EmojiStrategy> emojiStrategyFromRaw(const QString& raw) {
    return enumFromRaw(kAllEmojiStrategies, raw);
}

} // namespace wf
