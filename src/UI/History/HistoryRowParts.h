#pragma once

#include "UI/Components/Palette.h"
#include "UI/History/HistoryRowModel.h"

#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QToolButton>
#include <functional>
#include <initializer_list>
#include <memory>
#include <set>

class QDialog;
class QHBoxLayout;
class QTimer;
class QVBoxLayout;

namespace wf {

// A plain-text label (data never renders as markup) in a scaled font and
// colour; the colour follows the palette the label sits in.
QLabel* makeHistoryLabel(const QString& text, const PaletteColor& color, double scale, bool bold,
                         QWidget* parent);

// A borderless icon button named for screen readers by `name`, else its tooltip.
QToolButton* makeHistoryIconButton(const QString& symbol, const PaletteColor& color, const QString& tooltip,
                                   const QString& accessibleName, QWidget* parent);
void setHistoryButtonSymbol(QAbstractButton* button, const QString& symbol, const PaletteColor& color);

// A frame that floats under its anchor and closes on Escape or a click outside.
class HistoryPopup : public QFrame {
    Q_OBJECT

public:
    HistoryPopup(QWidget* anchor, int width);
    void showBelowAnchor();
    // Where a popup of `popupSize` stands below an anchor (above it when
    // there is no room below), kept inside `screen`.
    static QPoint placeBelow(const QPoint& anchorTopLeft, const QSize& anchorSize, const QSize& popupSize,
                             const QRect& screen);

Q_SIGNALS:
    void closed();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    QPointer<QWidget> anchor_;
};

// The one 60-second tick all meta lines redraw their relative time on. It
// runs only while at least one line is on screen.
class RelativeTimeTicker : public QObject {
    Q_OBJECT

public:
    explicit RelativeTimeTicker(QObject* parent = nullptr);
    // Tests move time by hand.
    void tick() { Q_EMIT ticked(); }

    // Whether `line` is on screen now; a line that is destroyed stops watching.
    void setWatching(QObject* line, bool watching);
    bool isRunning() const;

Q_SIGNALS:
    void ticked();

private:
    void followWatchers();

    QTimer* timer_;
    std::set<QObject*> watchers_;
};

// The heart of a row: pink when the entry is a favourite.
class EntryFavoriteToggle : public QToolButton {
    Q_OBJECT

public:
    explicit EntryFavoriteToggle(QWidget* parent = nullptr);
    void setFavorite(bool isFavorite);
    bool isFavorite() const { return isFavorite_; }

private:
    bool isFavorite_ = false;
};

// Which microphone, whether it was the default input, and its sample rate.
class HistoryRowAudioDeviceBlock : public QFrame {
    Q_OBJECT

public:
    explicit HistoryRowAudioDeviceBlock(const HistoryRowDeviceData& device, QWidget* parent = nullptr);
    QLabel* nameLabel() const { return name_; }
    QLabel* rateLabel() const { return rate_; }
    QLabel* defaultBadge() const { return badge_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* name_;
    QLabel* rate_ = nullptr;
    QLabel* badge_ = nullptr;
};

// The stored correction or comment under a row's text, with a copy button.
class HistoryRowTextBlock : public QFrame {
    Q_OBJECT

public:
    enum class Kind { correction, comment };
    HistoryRowTextBlock(Kind kind, const QString& text, QWidget* parent = nullptr);
    Kind kind() const { return kind_; }
    QToolButton* copyButton() const { return copy_; }
    QLabel* textLabel() const { return text_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Kind kind_;
    QString stored_;
    QLabel* text_;
    QToolButton* copy_;
};

// The application's icon from its desktop entry, else "app.dashed". Rows of
// one application share it: the entry is read and the icon drawn once per
// process (GUI thread only).
class HistoryRowAppIcon {
public:
    explicit HistoryRowAppIcon(const std::optional<QString>& bundleID, const QPalette& palette = QPalette());
    const QPixmap& pixmap() const { return pixmap_; }
    bool showsFallback() const { return fallback_; }
    // The side of the square the icon is shown in.
    static constexpr int kSide = 28;
    // The theme icon name of the desktop entry whose id or StartupWMClass is
    // `bundleID`, searched in `folders` (default: the XDG application folders).
    static std::optional<QString> iconNameFor(const QString& bundleID, const QStringList& folders = {});

private:
    QPixmap pixmap_;
    bool fallback_ = true;
};

// The card shown instead of the list while nothing is stored.
class EmptyHistoryView : public QFrame {
    Q_OBJECT

public:
    // `hint`: how to start a dictation with the hotkey.
    explicit EmptyHistoryView(const QString& hint, QWidget* parent = nullptr);
    QLabel* hintLabel() const { return hint_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* hint_;
};

// Fills a rounded rectangle with `fill` and outlines it with `border` (when set).
void paintHistoryCard(QWidget* widget, const PaletteColor& fill, std::optional<PaletteColor> border,
                      int radius);

// The body of a history sheet: window-modal, titled, at least `minimum` in
// size, a frameless scrolling column with 24 points of margin and spacing.
// The sheet's own layout holds the scroll area; its footer goes below it.
QVBoxLayout* makeHistorySheetColumn(QDialog& sheet, const QString& title, QSize minimum);

} // namespace wf
