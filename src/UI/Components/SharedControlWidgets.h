#pragma once

#include "UI/Components/Palette.h"

#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QStringList>
#include <QWidget>
#include <optional>

class QLineEdit;
class QToolButton;

namespace wf {

// A hint inside a page: an orange symbol and a text that wraps over as many
// lines as it needs. `banner` is a full-width strip with square edges (a
// capability notice at the top of a page); `pill` a compact rounded label
// inside a card, row or sheet.
class InlineNotice : public QFrame {
    Q_OBJECT

public:
    enum class Style { banner, pill };

    InlineNotice(Style style, const QString& text, QWidget* parent = nullptr);

    Style style() const { return style_; }
    QLabel* label() const { return label_; }
    QLabel* symbol() const { return symbol_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Style style_;
    QLabel* symbol_;
    QLabel* label_;
};

// The frame of a settings banner: a tinted symbol, the caller's content
// (stretched to the remaining width) and the caller's trailing element, on a
// lightly tinted, outlined rounded background in the same colour.
class SettingsBannerShell : public QFrame {
    Q_OBJECT

public:
    // `content` and `trailing` are reparented; `trailing` may be null.
    SettingsBannerShell(const PaletteColor& color, const QString& systemImage, QWidget* content,
                        QWidget* trailing, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PaletteColor color_;
    QWidget* content_;
};

// A small capsule label naming an engine, backend or state.
class EngineBadge : public QLabel {
    Q_OBJECT

public:
    EngineBadge(const QString& label, const PaletteColor& color, QWidget* parent = nullptr);

    const PaletteColor& color() const { return color_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PaletteColor color_;
};

// Thumbs-down / thumbs-up rating. One accessible element "Bewertung" whose
// description carries the rating; `valueChanged` reports every click.
class RatingThumbsControl : public QWidget {
    Q_OBJECT

public:
    enum class Size { compact, large };

    explicit RatingThumbsControl(Size size = Size::large, QWidget* parent = nullptr);

    std::optional<int> value() const { return value_; }
    // From outside (the caller's model); does not emit.
    void setValue(const std::optional<int>& value);

    QToolButton* thumbsDown() const { return down_; }
    QToolButton* thumbsUp() const { return up_; }

Q_SIGNALS:
    void valueChanged(std::optional<int> value);

private:
    void refresh();
    void toggle(int thumb);

    Size size_;
    std::optional<int> value_;
    QToolButton* down_;
    QToolButton* up_;
};

// A search field with a magnifier and a clear button that shows only while
// there is text.
class ClearableSearchField : public QWidget {
    Q_OBJECT

public:
    explicit ClearableSearchField(const QString& prompt, QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    QToolButton* clearButton() const { return clear_; }

Q_SIGNALS:
    void textChanged(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeClearButton();

    QLineEdit* field_;
    QToolButton* clear_;
};

// A filled circle `diameter` pixels wide in one colour (transparent until set).
class StatusDot final : public QWidget {
public:
    explicit StatusDot(int diameter, QWidget* parent = nullptr);
    void setColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_ = Qt::transparent;
};

// A bundled symbol drawn in one colour, `pixels` square.
QPixmap tintedSymbol(const QString& symbolName, const QColor& color, int pixels);
// The icon of a bundled symbol in `color` as the application's palette gives
// it when the icon is drawn: it takes its new tint at a switch between light
// and dark without being set again. Null for a symbol without a bundled file.
QIcon paletteSymbolIcon(const QString& symbolName, const PaletteColor& color);
// Shows the symbol on `label` in `color` of the label's palette, drawn again
// whenever that palette changes; a later call replaces the symbol.
void setTintedSymbol(QLabel* label, const QString& symbolName, const PaletteColor& color, int pixels);
// A symbol as a small pixmap label in the given colour.
QLabel* makeSymbolLabel(const QString& symbolName, const PaletteColor& color, int pointSize, QWidget* parent);

// One line of plain text, shortened with "…" (where `mode` says) when the
// width does not hold it: it never asks its layout for the whole text's
// width. The whole text is its text, its accessible text and its tooltip.
class ElidedLabel final : public QLabel {
public:
    ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent = nullptr);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::TextElideMode mode_;
};

// Plain text wrapped at words over at most `maxLines` lines; a text that
// needs more ends its last shown line with "…". It never asks its layout for
// more than those lines. The whole text is its text and its accessible text.
class LineLimitedLabel final : public QLabel {
public:
    LineLimitedLabel(int maxLines, QWidget* parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The lines as drawn at the present width.
    QStringList shownLines() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList linesAt(int width) const;

    int maxLines_;
};

} // namespace wf
