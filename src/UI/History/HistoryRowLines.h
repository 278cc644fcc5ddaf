#pragma once

#include "UI/Components/Palette.h"
#include "UI/History/HistoryRowModel.h"

#include <QPixmap>
#include <QPointer>
#include <QTextLayout>
#include <QWidget>
#include <vector>

namespace wf {

class EntryFavoriteToggle;
class RatingThumbsControl;
class RelativeTimeTicker;

// A row's delivered text, drawn: plain text (data never renders as markup),
// wrapped at words, in the widget's font (italic or not) and a colour. The lines
// are laid out once per width, and the last few widths keep their height,
// so a long list measures its rows cheaply. Its height for a width is the
// one a selectable label of the same text and font takes: the row swaps one
// for the other without moving. Read by a screen reader as static text.
class HistoryRowTextView : public QWidget {
    Q_OBJECT

public:
    explicit HistoryRowTextView(QWidget* parent = nullptr);

    void setText(const QString& text, bool italic, const PaletteColor& color);
    const QString& text() const { return text_; }
    QFont shownFont() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Lays the text out at `width` (kept until the width, text or font changes).
    void layOut(int width) const;
    void forget();

    QString text_;
    bool italic_ = false;
    PaletteColor color_ = PaletteColor::systemColor(PaletteColor::System::label);
    mutable QTextLayout layout_;
    mutable int laidOutWidth_ = -1;
    mutable int laidOutHeight_ = 0;
    // The longest word's width.
    mutable int minimumWidth_ = 0;
    struct Known {
        int width;
        int height;
    };
    mutable std::vector<Known> heights_;
    mutable QSize sizeHint_;
};

// Words, recording length and run time of a dictation: one line of small
// text, drawn, measured once per text.
class HistoryRowMetricsLine : public QWidget {
    Q_OBJECT

public:
    explicit HistoryRowMetricsLine(QWidget* parent = nullptr);
    void setText(const QString& text);
    const QString& text() const { return text_; }
    QSize sizeHint() const override { return size_; }
    // The lines drawn at the present size: the text wrapped at words, the
    // last line that fits ending with "…" should the height be too little.
    QStringList shownLines() const;
    // Narrower than its text when the row must be: the text then wraps at
    // words (a reason why the text cannot be read is told whole).
    QSize minimumSizeHint() const override { return {0, size_.height()}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QFont shownFont() const;
    void measure();
    // The text wrapped at `width`, cut to `maxLines` (none: all).
    QStringList linesAt(int width, int maxLines) const;

    QString text_;
    QSize size_;
    mutable int textWidth_ = -1; // on one line, once measured
};

// Application, relative time, engine, fallback and Layer-3 marks, rating
// note, rating and favourite of a row, drawn as one line. The rating and the
// heart are dimmed to 30 % while the entry has no value for them and the row
// is not hovered. They are drawn until the row first needs them as controls
// (the pointer or the keyboard comes to the row): makeControls() puts the
// real buttons on the very places they were drawn. The marks' tooltips show
// over the drawn marks; a screen reader reads the line as one static text.
class HistoryRowMetaLine : public QWidget {
    Q_OBJECT

public:
    // `ticker` absent: the time is read when the line comes on screen only.
    // The line shows the model from the first refresh() on.
    HistoryRowMetaLine(HistoryRowModel& model, RelativeTimeTicker* ticker, QWidget* parent = nullptr);
    ~HistoryRowMetaLine() override;

    void refresh();
    void setHovered(bool hovered);
    // The line as a screen reader reads it: its parts in order, the
    // separators included ("Firefox · vor 5 Min. · Whisper …").
    QString shownText() const;
    // The parts drawn at the line's present width (a symbol as an empty
    // text): the one that reaches the rating cut with "…", the rest left out,
    // and a separator only where something is drawn after it.
    QStringList drawnParts() const;
    QString appText() const;
    QString timeText() const;
    // The tooltip of what is drawn at `point` (a mark, the note); empty elsewhere.
    QString toolTipAt(const QPoint& point) const;

    bool hasControls() const { return thumbs_ != nullptr; }
    // Puts the rating and the heart in as controls (once).
    void makeControls();
    // Made by makeControls() when first asked for.
    RatingThumbsControl* thumbs();
    EntryFavoriteToggle* favorite();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // A thumbs-down given here may ask for the correction sheet (rating in focus).
    void correctionSheetRequested(bool focusOnRating);

protected:
    // A line on screen follows the clock; one coming on screen catches up.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    // One drawn part of the line, left to right.
    struct Piece {
        enum class Kind { text, badge, symbol };
        Kind kind = Kind::text;
        QString text;
        QFont font;
        QColor color;
        QPixmap symbol;
        QString toolTip;
        bool readAloud = true;
        bool separator = false;
        int width = 0;
        int height = 0;
        int x = 0;
    };
    void refreshTime();
    void refreshOpacity();
    void rebuildPieces();
    void placePieces();
    // How many of the parts, from the first, are drawn within `room`.
    std::size_t drawnCount(int room) const;
    // A text part as drawn within `room`: whole, or cut with "…".
    static QString drawnText(const Piece& piece, int room);
    void placeControls();
    QRect thumbsRect() const;
    // Where the parts end: the x before the rating.
    int partsRoom() const;
    QRect heartRect() const;
    QRect noteRect() const;
    int lineHeight() const;

    HistoryRowModel& model_;
    QPointer<RelativeTimeTicker> ticker_;
    bool hovered_ = false;
    QString time_;
    std::vector<Piece> pieces_;
    QPixmap note_;
    RatingThumbsControl* thumbs_ = nullptr;
    EntryFavoriteToggle* favorite_ = nullptr;
};

} // namespace wf
