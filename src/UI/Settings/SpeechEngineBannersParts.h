#pragma once

#include "UI/Components/Palette.h"

#include <QString>
#include <cstdint>

class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QWidget;

namespace wf {

class SettingsBannerShell;

// The building blocks of the download and status banners of the speech
// sections, all inside a SettingsBannerShell.
namespace SpeechEngineBannersParts {

// A small bordered button for a banner's trailing end.
QPushButton* smallButton(const QString& text, QWidget* parent = nullptr);

// Orange "arrow.down.circle": the semibold title, a progress bar and the
// download's figures; `trailing` may be null.
SettingsBannerShell* downloadBanner(const QString& title, double fraction, std::int64_t bytesDone,
                                    std::int64_t bytesTotal, double bytesPerSecond, QWidget* trailing,
                                    QWidget* parent = nullptr);
// Orange "checkmark.shield": a busy indicator and the text.
SettingsBannerShell* verifyingBanner(const QString& text, QWidget* parent = nullptr);
// A title (semibold, caption size; none when empty) and a wrapping message
// below it, both plain and selectable; `trailing` may be null.
SettingsBannerShell* messageBanner(const PaletteColor& color, const QString& symbol, const QString& title,
                                   const QString& message, QWidget* trailing, QWidget* parent = nullptr);

// The borderless copy button of a message: puts `text` on the clipboard.
QToolButton* copyButton(const QString& text, QWidget* parent = nullptr);

// Label helpers in the sections' text styles.
QLabel* captionLabel(const QString& text, QWidget* parent, bool semibold = false);
QLabel* footnoteLabel(const QString& text, const PaletteColor& color, QWidget* parent);
// A small indeterminate progress indicator.
QProgressBar* busyIndicator(QWidget* parent);

} // namespace SpeechEngineBannersParts

} // namespace wf
