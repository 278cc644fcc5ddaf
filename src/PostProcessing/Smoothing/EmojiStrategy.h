#pragma once

#include <QString>
#include <array>
#include <optional>

namespace wf {

// How dictated emoji descriptions are rendered; `disabled` means emoji off.
// Raw value = case name.
enum class EmojiStrategy { unicode, textual, disabled };

inline constexpr std::array<EmojiStrategy, 3> kAllEmojiStrategies{EmojiStrategy::unicode, EmojiStrategy::textual,
                                                                  EmojiStrategy::disabled};

QString rawValue(EmojiStrategy value);
std::optional<EmojiStrategy> emojiStrategyFromRaw(const QString& raw);

} // namespace wf
