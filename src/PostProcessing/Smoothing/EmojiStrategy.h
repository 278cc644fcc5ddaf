#pragma once

#include <QString>
#include <array>
#include <optional>

namespace wf {

// How dictated emoji descriptions are rendered; `disabled` means emoji off.
// Raw value = case name.
enum class EmojiStrategy { unicode, textual, disabled };

inline constexpr std::array<EmojiStrategy, 3> kAllEmojiStrategies{
    EmojiStrategy::unicode, EmojiStrategy::textual, EmojiStrategy::disabled};

// The choices the settings offer; the off case is a switch of its own.
inline constexpr std::array<EmojiStrategy, 2> kEmojiStrategyPickerCases{EmojiStrategy::unicode,
                                                                        EmojiStrategy::textual};

QString rawValue(EmojiStrategy value);
std::optional<EmojiStrategy> emojiStrategyFromRaw(const QString& raw);

// German label for the settings.
QString displayName(EmojiStrategy value);
// The sentence the prompt gets; empty for `disabled`.
QString promptDirective(EmojiStrategy value);

} // namespace wf
