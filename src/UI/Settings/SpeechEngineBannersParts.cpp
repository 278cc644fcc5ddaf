/*
 * Assembles the individual banners and the small controls inside them. Each banner function fills
 * a content widget with labels or progress bars and passes it to a SettingsBannerShell together
 * with a colour, a symbol and an optional trailing control. The label helpers set plain text, so
 * markup in a message, for instance from a server, is shown literally. Nothing here keeps state:
 * new figures or texts mean a new banner.
 */
#include "UI/Settings/SpeechEngineBannersParts.h"

#include "UI/Components/ModelRowWidgets.h"
#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SharedControls.h"
#include "UI/Components/SymbolIcons.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace wf::SpeechEngineBannersParts {

namespace {

// Scales from the widget's current font, so repeated calls multiply. The weight is left as it is
// unless semibold is asked for.
void scaleFont(QWidget* widget, double factor, bool semibold = false) {
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * factor);
    if (semibold) {
        font.setWeight(QFont::DemiBold);
    }
    widget->setFont(font);
}

void colour(QLabel* label, const PaletteColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, toQColor(color, palette));
    label->setPalette(palette);
}

} // namespace

QPushButton* smallButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    scaleFont(button, 0.9);
    // Fixed in both directions, so the button keeps its size hint and the spare width goes to the
    // text beside it.
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

QLabel* captionLabel(const QString& text, QWidget* parent, bool semibold) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    scaleFont(label, 0.85, semibold);
    return label;
}

QLabel* footnoteLabel(const QString& text, const PaletteColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    scaleFont(label, 0.9);
    colour(label, color);
    return label;
}

QProgressBar* busyIndicator(QWidget* parent) {
    auto* busy = new QProgressBar(parent);
    // Equal minimum and maximum put a QProgressBar into its busy state, which shows activity
    // without a percentage.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(48, 8);
    return busy;
}

SettingsBannerShell* downloadBanner(const QString& title, double fraction, std::int64_t bytesDone,
                                    std::int64_t bytesTotal, double bytesPerSecond, QWidget* trailing,
                                    QWidget* parent) {
    // Created without a parent and handed to the shell below. The labels and bars are children of
    // this widget and are destroyed with it.
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(captionLabel(title, content, true));
    auto* bar = new QProgressBar(content);
    // A thousand steps instead of a hundred let the bar move in tenths of a percent.
    bar->setRange(0, 1000);
    // The finite check has to come first, because clamp lets NaN through and rounding NaN gives no
    // defined number. A fraction of 0.4567 becomes 457, 1.2 is held at 1000, and NaN or infinity
    // gives an empty bar.
    bar->setValue(
        std::isfinite(fraction) ? static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * 1000)) : 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    column->addWidget(bar);
    auto* figures = new DownloadProgressColumns(content);
    // Gets the fraction as it came in, without the clamping done for the bar.
    figures->setProgress(fraction, bytesDone, bytesTotal, bytesPerSecond);
    column->addWidget(figures);
    return new SettingsBannerShell(ControlColors::orange, QStringLiteral("arrow.down.circle"), content,
                                   trailing, parent);
}

SettingsBannerShell* verifyingBanner(const QString& text, QWidget* parent) {
    auto* content = new QWidget();
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(busyIndicator(content), 0, Qt::AlignVCenter);
    // The stretch gives the text all the width left beside the indicator, so it wraps as late as
    // possible.
    row->addWidget(captionLabel(text, content), 1);
    return new SettingsBannerShell(ControlColors::orange, QStringLiteral("checkmark.shield"), content,
                                   nullptr, parent);
}

SettingsBannerShell* messageBanner(const PaletteColor& color, const QString& symbol, const QString& title,
                                   const QString& message, QWidget* trailing, QWidget* parent) {
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    if (!title.isEmpty()) {
        QLabel* heading = captionLabel(title, content, true);
        heading->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(heading);
    }
    // Without a title the message is the banner's main text and gets the caption style; under a
    // title it steps back in size and colour.
    QLabel* body = title.isEmpty() ? captionLabel(message, content)
                                   : footnoteLabel(message, ControlColors::secondary, content);
    if (!title.isEmpty()) {
        // Comes on top of the 0.9 already applied by footnoteLabel, so the text ends at 0.81 of
        // the base size: 13 pt becomes 10.53 pt, just below the 11.05 pt of the heading.
        scaleFont(body, 0.9);
    }
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Gives the message label a fixed name, by which findChild can tell it from the heading.
    body->setObjectName(QStringLiteral("bannerMessage"));
    column->addWidget(body);
    return new SettingsBannerShell(color, symbol, content, trailing, parent);
}

QToolButton* copyButton(const QString& text, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(SymbolIcons::icon(QStringLiteral("doc.on.doc")));
    button->setToolTip(QStringLiteral("In Zwischenablage kopieren"));
    button->setAccessibleName(QStringLiteral("Meldung in Zwischenablage kopieren"));
    button->setFocusPolicy(Qt::StrongFocus);
    // The text is captured by value, so the button does not depend on the banner data it came
    // from. It may differ from what is displayed, as the model joins title and message for some
    // banners. With the button as context object, the connection ends when the button is
    // destroyed.
    QObject::connect(button, &QToolButton::clicked, button, [text] {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(text);
    });
    return button;
}

} // namespace wf::SpeechEngineBannersParts
