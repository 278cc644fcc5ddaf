/*
 * Gives each emoji strategy its raw string, its German label and its German prompt sentence, and
 * looks a strategy up from a raw string among kAllEmojiStrategies. The three switches and that
 * array must be extended together when a strategy is added.
 */
#include "PostProcessing/Smoothing/EmojiStrategy.h"

#include "Storage/RawValueEnum.h"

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

QString displayName(EmojiStrategy value) {
    switch (value) {
    case EmojiStrategy::unicode:
        return QString::fromUtf8("Unicode (😀)");
    case EmojiStrategy::textual:
        return QString::fromUtf8("Wörtlich („Smiley“)");
    case EmojiStrategy::disabled:
        return QStringLiteral("Aus");
    }
    return {};
}

QString promptDirective(EmojiStrategy value) {
    switch (value) {
    case EmojiStrategy::unicode:
        return QString::fromUtf8("Diktierte Emoji-Beschreibungen („lachendes Gesicht“) in den passenden "
                                 "Unicode-Glyphen umwandeln (😀).");
    case EmojiStrategy::textual:
        return QString::fromUtf8(
            "Emoji-Ausdrücke als deutsches Wort stehen lassen („Smiley Gesicht“ nicht durch 😀 ersetzen).");
    // Empty on purpose, as there is nothing to tell the model; the return after the switch serves
    // only values outside the enumerators.
    case EmojiStrategy::disabled:
        return {};
    }
    return {};
}

std::optional<EmojiStrategy> emojiStrategyFromRaw(const QString& raw) {
    return enumFromRaw(kAllEmojiStrategies, raw);
}

} // namespace wf
