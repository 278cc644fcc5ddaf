/*
 * Measures and paints the lines of a history row directly instead of building them from labels.
 * The text and metrics lines keep their measurements until the text or font changes, because
 * layouts ask for sizes far more often than those change. The meta line turns the model's view
 * data into measured pieces, lays them from the left and cuts them before the rating and the
 * heart, which stand at the right edge. Those two are painted symbols until makeControls() puts
 * real controls in the same places. After a change in the model, refresh() must run. Measurements
 * shared between rows sit in unlocked statics, so all of this belongs to the GUI thread.
 */
#include "UI/History/HistoryRowLines.h"

#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SharedControls.h"
#include "UI/Components/TextFit.h"
#include "UI/History/HistoryRowParts.h"

#include <QAccessibleWidget>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHash>
#include <QHelpEvent>
#include <QPainter>
#include <QTextLine>
#include <QToolButton>
#include <QToolTip>
#include <array>
#include <cmath>

namespace wf {

namespace {

constexpr PaletteColor metaPink = PaletteColor::rgb(1.0, 0.18, 0.33);
constexpr PaletteColor metaTertiary = PaletteColor::systemColor(PaletteColor::System::secondaryLabel, 0.7);
// The space between the parts of the line.
constexpr int kMetaSpacing = 4;
// A badge's room around its text.
constexpr QMargins kBadgeMargins(6, 1, 6, 1);

// The base must be sized in points, since pointSizeF() is -1 for a font set in pixels. A 10 pt
// base at 0.9 gives 9 pt.
QFont scaled(const QFont& base, double scale) {
    QFont font = base;
    font.setPointSizeF(font.pointSizeF() * scale);
    return font;
}

// The size of a one-line text as a label of it asks for.
QSize textSize(const QFont& font, const QString& text) {
    const QFontMetrics metrics(font);
    return {metrics.boundingRect(QRect(0, 0, 2000, 2000), Qt::AlignLeft | Qt::AlignVCenter, text).width(),
            metrics.height()};
}

// The fonts of the meta line's parts.
enum class PieceFont { plain, bold, struck, badge, count };

// Sizes of the meta line's texts. Rows repeat the same application names,
// engines, times and marks: each is measured once per font (GUI thread only).
class PieceSizes {
public:
    // The key is only the kind and the text, so `font` must be derived from `base` the same way
    // for each kind; two different fonts under one kind would share a size.
    QSize of(const QFont& base, PieceFont which, const QFont& font, const QString& text) {
        // Sizes are held for one base font at a time; another base empties all kinds, as each of
        // them is derived from it.
        if (!(base == base_)) {
            base_ = base;
            for (auto& known : known_) {
                known.clear();
            }
        }
        auto& known = known_[static_cast<std::size_t>(which)];
        // Keeps changing texts such as times from piling up without end. The check stands before
        // the lookup, so the iterator found below stays valid; a table can reach 4097 entries and
        // is emptied on the next call.
        if (known.size() > 4096) {
            known.clear();
        }
        auto found = known.constFind(text);
        if (found == known.cend()) {
            found = known.insert(text, textSize(font, text));
        }
        return *found;
    }

private:
    QFont base_;
    // One table per kind, indexed by the enumerator's value, so `count` must stay the last one.
    std::array<QHash<QString, QSize>, static_cast<std::size_t>(PieceFont::count)> known_;
};

PieceSizes& pieceSizes() {
    static PieceSizes sizes;
    return sizes;
}

// The drawn lines as static text whose name is what they show: nothing is
// copied into the widget's accessible name as rows come and go.
class DrawnTextAccessible final : public QAccessibleWidget {
public:
    explicit DrawnTextAccessible(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::StaticText) {}

    QString text(QAccessible::Text kind) const override {
        // A name set on the widget wins over the drawn text, and the other kinds of text, such as
        // the description, keep the usual answer.
        if (kind != QAccessible::Name || !widget()->accessibleName().isEmpty()) {
            return QAccessibleWidget::text(kind);
        }
        if (const auto* view = qobject_cast<const HistoryRowTextView*>(widget())) {
            return view->text();
        }
        if (const auto* meta = qobject_cast<const HistoryRowMetaLine*>(widget())) {
            return meta->shownText();
        }
        if (const auto* metrics = qobject_cast<const HistoryRowMetricsLine*>(widget())) {
            return metrics->text();
        }
        return {};
    }
};

// Qt asks the installed factories by class name; a null answer passes the object on to the next
// one. The class test also makes sure that DrawnTextAccessible::text() knows the widget it is
// given.
QAccessibleInterface* drawnTextFactory(const QString& className, QObject* object) {
    static const QStringList drawn{QString::fromLatin1(HistoryRowTextView::staticMetaObject.className()),
                                   QString::fromLatin1(HistoryRowMetaLine::staticMetaObject.className()),
                                   QString::fromLatin1(HistoryRowMetricsLine::staticMetaObject.className())};
    if (object == nullptr || !object->isWidgetType() || !drawn.contains(className)) {
        return nullptr;
    }
    return new DrawnTextAccessible(static_cast<QWidget*>(object));
}

void announceDrawnText() {
    // The static is initialised by the first line ever built, so the factory is installed once
    // however many rows follow.
    static const bool installed = [] {
        QAccessible::installFactory(drawnTextFactory);
        return true;
    }();
    (void)installed;
}

// Where the rating and the heart stand and how big they draw their symbols:
// read once per font from a pair that is never shown, so the drawn ones and
// the controls that replace them take the same room.
struct ControlShapes {
    QString fontKey;
    QSize thumbs;
    QSize down;
    QSize up;
    int thumbGap = 0;
    QSize thumbIcon;
    QSize heart;
    QSize heartIcon;
};

// The result refers to the one shared set of shapes: a later call with another font overwrites it,
// so copy what must outlast such a call.
const ControlShapes& controlShapes(const QFont& font) {
    static ControlShapes shapes;
    if (shapes.fontKey != font.key() || shapes.thumbs.isEmpty()) {
        // The host owns both controls and takes them with it at the end of the block; only their
        // sizes are kept. Its font is set before they are made, so that they are measured with it.
        QWidget host;
        host.setFont(font);
        auto* thumbs = new RatingThumbsControl(RatingThumbsControl::Size::compact, &host);
        auto* heart = new EntryFavoriteToggle(&host);
        shapes.fontKey = font.key();
        shapes.thumbs = thumbs->sizeHint();
        shapes.down = thumbs->thumbsDown()->sizeHint();
        shapes.up = thumbs->thumbsUp()->sizeHint();
        shapes.thumbGap = thumbs->layout() != nullptr ? thumbs->layout()->spacing() : kMetaSpacing;
        shapes.thumbIcon = thumbs->thumbsDown()->iconSize();
        shapes.heart = heart->sizeHint();
        shapes.heartIcon = heart->iconSize();
    }
    return shapes;
}

// A symbol centred in `box` at `size`, as a borderless tool button shows its icon.
void drawSymbol(QPainter& painter, const QRect& box, const QSize& size, const QPixmap& symbol) {
    if (symbol.isNull()) {
        return;
    }
    // In a box 20 wide a symbol 13 wide starts 3 in, as the division drops the half. A symbol
    // larger than the box sticks out on both sides.
    const QRect at(box.x() + (box.width() - size.width()) / 2, box.y() + (box.height() - size.height()) / 2,
                   size.width(), size.height());
    // Drawing into a rectangle scales the pixmap to `size`, so a symbol may be rendered larger
    // than it is shown.
    painter.drawPixmap(at, symbol);
}

} // namespace

// ---- HistoryRowTextView ----

HistoryRowTextView::HistoryRowTextView(QWidget* parent)
    : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    // Layouts ask heightForWidth() only of a widget whose policy says so; without this the row
    // would keep the height of the size hint however the text wraps.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    announceDrawnText();
}

void HistoryRowTextView::setText(const QString& text, bool italic, const PaletteColor& color) {
    color_ = color;
    // The colour takes no part in the layout, so a new colour alone needs a repaint and keeps the
    // measurements.
    if (text == text_ && italic == italic_) {
        update();
        return;
    }
    text_ = text;
    italic_ = italic;
    forget();
}

QFont HistoryRowTextView::shownFont() const {
    QFont shown = font();
    shown.setItalic(italic_);
    return shown;
}

void HistoryRowTextView::forget() {
    // layOut() raises widths to at least 0, so -1 matches none and forces the next call to lay the
    // text out again.
    laidOutWidth_ = -1;
    heights_.clear();
    sizeHint_ = QSize();
    updateGeometry();
    update();
}

// Leaves the layout, its height and its minimum width matching `width`. Only one width is held at
// a time, so a caller that draws or reads the height must call this first with its own width.
void HistoryRowTextView::layOut(int width) const {
    width = std::max(width, 0);
    if (width == laidOutWidth_) {
        return;
    }
    // Breaks in the text start new lines, as in a label.
    QString shown = text_;
    // QTextLayout handles a single paragraph and does not break at a newline character, but does
    // at a line separator.
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    layout_.setText(shown);
    layout_.setFont(shownFont());
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(QTextOption::WordWrap);
    layout_.setTextOption(option);
    layout_.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout_.createLine(); line.isValid(); line = layout_.createLine()) {
        // Counts the font's leading in height(), so the lines stacked by `y` keep their usual
        // distance and the total includes it.
        line.setLeadingIncluded(true);
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout_.endLayout();
    // Rounded up, as is the height below: a fraction cut off here could take the last pixel from a
    // word or a line.
    minimumWidth_ = static_cast<int>(std::ceil(layout_.minimumWidth()));
    laidOutWidth_ = width;
    laidOutHeight_ = static_cast<int>(std::ceil(y));
}

// Remembers the last four widths asked for, since a layout pass may try several in turn while
// layOut() holds only one. With 300, 320, 340 and 360 known, asking for 380 drops 300. A known
// width is answered without touching the layout.
int HistoryRowTextView::heightForWidth(int width) const {
    for (const Known& known : heights_) {
        if (known.width == width) {
            return known.height;
        }
    }
    layOut(width);
    if (heights_.size() == 4) {
        heights_.erase(heights_.begin());
    }
    heights_.push_back({width, laidOutHeight_});
    return laidOutHeight_;
}

QSize HistoryRowTextView::sizeHint() const {
    if (!sizeHint_.isValid()) {
        // Like a wrapping label: the text on one line, up to 80 characters wide.
        const QFontMetrics metrics(shownFont());
        // With an average letter of 7 pixels the width stops at 560; a text 200 wide asks for just
        // 200.
        const int width = std::min(metrics.averageCharWidth() * 80, metrics.horizontalAdvance(text_));
        sizeHint_ = QSize(width, heightForWidth(width));
    }
    return sizeHint_;
}

QSize HistoryRowTextView::minimumSizeHint() const {
    // As narrow as its longest word, as a wrapping label.
    if (laidOutWidth_ < 0) {
        // The minimum width comes out of any layout of the text, so one at the hinted width will
        // do; sizeHint() has often just made it, and then this call returns at once.
        layOut(sizeHint().width());
    }
    return {minimumWidth_, QFontMetrics(shownFont()).height()};
}

void HistoryRowTextView::paintEvent(QPaintEvent* /*event*/) {
    // A size question may have left the layout at another width, so it is brought back to the real
    // one before drawing.
    layOut(width());
    QPainter painter(this);
    painter.setPen(toQColor(color_, palette()));
    layout_.draw(&painter, QPointF(0, 0));
}

void HistoryRowTextView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        // The cached layout and heights were made with the old font, and no setText() call comes
        // with a font change to drop them.
        forget();
    }
    QWidget::changeEvent(event);
}

// ---- HistoryRowMetricsLine ----

HistoryRowMetricsLine::HistoryRowMetricsLine(QWidget* parent)
    : QWidget(parent) {
    // As tall as its lines at the row's width: a fixed height would hold it
    // to the one line of its size hint and cut off the rest.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    announceDrawnText();
    measure();
}

void HistoryRowMetricsLine::setText(const QString& text) {
    if (text == text_) {
        return;
    }
    text_ = text;
    measure();
    update();
}

QFont HistoryRowMetricsLine::shownFont() const {
    return scaled(font(), 0.85);
}

void HistoryRowMetricsLine::measure() {
    // Its width is what it asks for, not what it must have (narrower, it
    // wraps), so an estimate spares shaping a text that may never be drawn.
    const QFontMetrics metrics(shownFont());
    size_ = QSize(metrics.averageCharWidth() * static_cast<int>(text_.size()), metrics.height());
    // Marks the exact width as not measured yet; heightForWidth() measures it when first asked.
    textWidth_ = -1;
    updateGeometry();
}

// Wraps by the exact advance of each piece in the drawn font, so heightForWidth() and paintEvent()
// break the text at the same places. The width is raised to at least 1 for a widget that has no
// size yet.
QStringList HistoryRowMetricsLine::linesAt(int width, int maxLines) const {
    const QFontMetricsF metrics(shownFont());
    return TextFit::limitLines(text_, std::max(1, width), maxLines,
                               [&metrics](const QString& piece) { return metrics.horizontalAdvance(piece); });
}

QStringList HistoryRowMetricsLine::shownLines() const {
    // As many lines as fit whole: a height of 40 at a spacing of 17 gives 2. At least one is
    // shown, even when the height is less than a line.
    return linesAt(width(), std::max(1, height() / QFontMetrics(shownFont()).lineSpacing()));
}

int HistoryRowMetricsLine::heightForWidth(int width) const {
    // The usual line of counts is far shorter than the row: its width is
    // measured once (an estimate by the average letter was seen to take a
    // reason for a line that fits, cutting off its second line).
    if (textWidth_ < 0) {
        textWidth_ = static_cast<int>(std::ceil(QFontMetricsF(shownFont()).horizontalAdvance(text_)));
    }
    // A text that fits, or a width not yet known, needs one line and skips the wrapping. A text
    // 900 wide in a row of 400 goes on and needs at least three lines, 45 high at a spacing of 15.
    if (textWidth_ <= width || width <= 0) {
        return size_.height();
    }
    const auto lines = static_cast<int>(linesAt(width, 0).size());
    // The lower bound keeps the height from falling under the single line that size_ promises.
    return std::max(size_.height(), lines * QFontMetrics(shownFont()).lineSpacing());
}

void HistoryRowMetricsLine::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        // The estimate and the measured width both belong to the old font; measure() renews the
        // first and drops the second.
        measure();
    }
    QWidget::changeEvent(event);
}

void HistoryRowMetricsLine::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setFont(shownFont());
    painter.setPen(toQColor(metaTertiary, palette()));
    // Whole at the height the row gives it; should that ever be too little,
    // the last line that fits ends with "…" rather than stopping mid-text.
    const QStringList lines = shownLines();
    const int lineSpacing = QFontMetrics(shownFont()).lineSpacing();
    // Centres the lines as one block: three lines of 15 in a height of 50 start at 2.
    int top = (height() - static_cast<int>(lines.size()) * lineSpacing) / 2;
    for (const QString& line : lines) {
        painter.drawText(QRect(0, top, width(), lineSpacing), Qt::AlignLeft | Qt::AlignVCenter, line);
        top += lineSpacing;
    }
}

// ---- HistoryRowMetaLine ----

HistoryRowMetaLine::HistoryRowMetaLine(HistoryRowModel& model, RelativeTimeTicker* ticker, QWidget* parent)
    : QWidget(parent)
    , model_(model)
    , ticker_(ticker) {
    // The height is fixed to the size hint, so a change of lineHeight() reaches the row's layout
    // only through updateGeometry().
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    announceDrawnText();
    // The ticker may be missing; the time then moves on only when the line is shown or refreshed.
    if (ticker_) {
        connect(ticker_, &RelativeTimeTicker::ticked, this, &HistoryRowMetaLine::refreshTime);
    }
}

HistoryRowMetaLine::~HistoryRowMetaLine() = default;

void HistoryRowMetaLine::showEvent(QShowEvent* event) {
    // The time may have aged while the line was hidden, so it is brought up to date before the
    // first paint instead of waiting for a tick.
    refreshTime();
    if (ticker_) {
        ticker_->setWatching(this, true);
    }
    QWidget::showEvent(event);
}

void HistoryRowMetaLine::hideEvent(QHideEvent* event) {
    // The counterpart of showEvent(): a hidden line stops counting as a watcher.
    if (ticker_) {
        ticker_->setWatching(this, false);
    }
    QWidget::hideEvent(event);
}

void HistoryRowMetaLine::refreshTime() {
    const QString time = model_.relativeTime();
    // Most of the work is saved here: a tick that leaves the wording as it was rebuilds and
    // repaints nothing.
    if (time == time_) {
        return;
    }
    time_ = time;
    rebuildPieces();
}

// Takes over everything from the model: time, note symbol, pieces and, once they exist, the values
// of the controls. The constructor builds no pieces, so an owner that needs sizes before the line
// is shown has to call this first.
void HistoryRowMetaLine::refresh() {
    time_ = model_.relativeTime();
    const HistoryRowViewData& v = model_.view();
    // The symbol is tinted with the palette's present colour and therefore made anew on each
    // refresh. A null pixmap stands for no note, which is what the geometry methods test.
    note_ = v.hasRatingNote ? tintedSymbol(QStringLiteral("text.bubble.fill"),
                                           toQColor(ControlColors::secondary, palette()),
                                           std::max(8, QFontMetrics(QFont(font().family(), 8)).height()))
                            : QPixmap();
    rebuildPieces();
    // Both controls are made together in makeControls(), so testing one pointer answers for both.
    if (thumbs_ != nullptr) {
        thumbs_->setValue(v.rating);
        favorite_->setFavorite(v.isFavorite);
        refreshOpacity();
    }
}

// Builds the pieces in reading order from the view data and time_, then measures and places them.
// Colours and fonts are resolved into each piece here, so a palette or font change has to come
// through again before it shows.
void HistoryRowMetaLine::rebuildPieces() {
    using Mark = HistoryRowViewData::Layer3Mark;
    const HistoryRowViewData& v = model_.view();
    const QPalette& colours = palette();
    const QFont small = scaled(font(), 0.9);
    QFont bold = small;
    bold.setBold(true);
    pieces_.clear();
    QFont struck = small;
    struck.setStrikeOut(true);
    const auto text = [&](const QString& shown, const QFont& pieceFont, const PaletteColor& color) {
        Piece piece;
        piece.text = shown;
        piece.font = pieceFont;
        piece.color = toQColor(color, colours);
        pieces_.push_back(piece);
    };
    const QString dot = QStringLiteral("·");
    const auto separator = [&] {
        text(dot, small, metaTertiary);
        // The mark lets drawnCount() drop a dot that would be left hanging at the end of a cut
        // line.
        pieces_.back().separator = true;
    };
    text(v.appName, bold, ControlColors::primary);
    separator();
    text(time_, small, ControlColors::secondary);
    // A row without an engine (a kept row) ends after its time: no separator with nothing after it.
    if (!v.engine.isEmpty()) {
        separator();
        text(v.engine, small, metaTertiary);
    }
    // The badge follows the engine without a dot, as its filled shape already sets it apart.
    if (v.sttFallback) {
        Piece badge;
        badge.kind = Piece::Kind::badge;
        badge.text = QStringLiteral("Fallback");
        badge.font = scaled(font(), 0.78);
        badge.font.setWeight(QFont::DemiBold);
        badge.color = toQColor(ControlColors::orange, colours);
        badge.toolTip = QStringLiteral("Externe STT-API war nicht erreichbar — lokal transkribiert.");
        pieces_.push_back(badge);
    }
    if (v.layer3Mark != Mark::none && !v.layer3Text.isEmpty()) {
        separator();
        // Struck through when the mark says fallback, in the plain small font otherwise.
        text(v.layer3Text, v.layer3Mark == Mark::fallback ? struck : small, metaTertiary);
        if (!v.layer3Tooltip.isEmpty()) {
            Piece symbol;
            symbol.kind = Piece::Kind::symbol;
            // The symbol only carries a tooltip; shownText() leaves it out of what is read aloud.
            symbol.readAloud = false;
            symbol.toolTip = v.layer3Tooltip;
            if (v.layer3Mark == Mark::skipped) {
                symbol.symbol = tintedSymbol(QStringLiteral("moon.stars"),
                                             toQColor(ControlColors::secondary, colours), 12);
            } else if (v.layer3Mark == Mark::fallback) {
                symbol.symbol = tintedSymbol(QStringLiteral("exclamationmark.triangle.fill"),
                                             toQColor(ControlColors::orange, colours), 12);
            }
            pieces_.push_back(symbol);
        }
    }
    if (v.edited) {
        separator();
        text(QStringLiteral("bearbeitet"), small, metaTertiary);
    }
    for (Piece& piece : pieces_) {
        if (piece.kind == Piece::Kind::symbol) {
            // Sizes count in logical pixels: on a display with a ratio of 2, a pixmap of 24 device
            // pixels takes up 12 here.
            const QSizeF size = piece.symbol.deviceIndependentSize();
            piece.width = static_cast<int>(std::ceil(size.width()));
            piece.height = static_cast<int>(std::ceil(size.height()));
            continue;
        }
        PieceFont which = PieceFont::plain;
        // The badge has to be tested first: its DemiBold font also counts as bold() and would
        // otherwise share measurements with the larger application name.
        if (piece.kind == Piece::Kind::badge) {
            which = PieceFont::badge;
        } else if (piece.font.bold()) {
            which = PieceFont::bold;
        } else if (piece.font.strikeOut()) {
            which = PieceFont::struck;
        }
        const QSize size = pieceSizes().of(font(), which, piece.font, piece.text);
        piece.width = size.width();
        piece.height = size.height();
        if (piece.kind == Piece::Kind::badge) {
            // The margins belong to the piece: a text of 50 by 12 becomes a badge of 62 by 14, and
            // paintEvent() takes them off again to place the text.
            piece.width += kBadgeMargins.left() + kBadgeMargins.right();
            piece.height += kBadgeMargins.top() + kBadgeMargins.bottom();
        }
    }
    placePieces();
    updateGeometry();
    update();
}

// Pieces 40, 5 and 30 wide start at 0, 44 and 53. The positions do not depend on the widget's
// width; narrowing is left to drawnCount() and drawnText().
void HistoryRowMetaLine::placePieces() {
    int x = 0;
    for (Piece& piece : pieces_) {
        piece.x = x;
        x += piece.width + kMetaSpacing;
    }
}

// Counts the pieces that start inside the room, then drops from the end those that cannot show
// anything useful. With pieces at 0, 44 (a dot) and 53 in a room of 60, the last has 7 pixels; if
// "…" needs 9, it goes, the dot goes after it, and one piece remains.
std::size_t HistoryRowMetaLine::drawnCount(int room) const {
    std::size_t count = 0;
    while (count < pieces_.size() && pieces_[count].x < room) {
        ++count;
    }
    // A text of which not even "…" fits is left out, and so is a separator
    // with nothing drawn after it.
    while (count > 0) {
        const Piece& last = pieces_[count - 1];
        const int shown = room - last.x;
        const bool noRoom = last.kind == Piece::Kind::text && shown < last.width &&
                            shown < QFontMetrics(last.font).horizontalAdvance(QStringLiteral("…"));
        if (!last.separator && !noRoom) {
            break;
        }
        --count;
    }
    return count;
}

// Expects a piece that drawnCount() let through. A piece 80 wide at 50 in a room of 100 has 50
// pixels left and is shortened to them.
QString HistoryRowMetaLine::drawnText(const Piece& piece, int room) {
    const int shown = std::min(piece.width, room - piece.x);
    return shown < piece.width ? QFontMetrics(piece.font).elidedText(piece.text, Qt::ElideRight, shown)
                               : piece.text;
}

QStringList HistoryRowMetaLine::drawnParts() const {
    const int room = partsRoom();
    const std::size_t drawn = drawnCount(room);
    QStringList parts;
    for (std::size_t i = 0; i < drawn; ++i) {
        // A symbol adds an empty string, so the indexes stay those of the pieces.
        parts << (pieces_[i].kind == Piece::Kind::symbol ? QString() : drawnText(pieces_[i], room));
    }
    return parts;
}

QString HistoryRowMetaLine::shownText() const {
    QStringList parts;
    // Takes the texts whole, including pieces that the width cuts or leaves out, so what is read
    // aloud does not depend on how narrow the row is.
    for (const Piece& piece : pieces_) {
        if (piece.readAloud && !piece.text.isEmpty()) {
            parts << piece.text;
        }
    }
    return parts.join(QLatin1Char(' '));
}

QString HistoryRowMetaLine::appText() const {
    return model_.view().appName;
}

QString HistoryRowMetaLine::timeText() const {
    return time_;
}

int HistoryRowMetaLine::lineHeight() const {
    const ControlShapes& shapes = controlShapes(font());
    // The controls count even while they are only painted, so the line does not grow when the real
    // ones take over.
    int height = std::max(shapes.thumbs.height(), shapes.heart.height());
    for (const Piece& piece : pieces_) {
        height = std::max(height, piece.height);
    }
    if (!note_.isNull()) {
        height = std::max(height, static_cast<int>(std::ceil(note_.deviceIndependentSize().height())));
    }
    return height;
}

// Room for all the pieces uncut. Pieces of 40, 5 and 30 take 87 with their spacing; a rating of
// 44, a gap of 4 and a heart of 20 make it 155, and a note 12 wide makes it 171.
QSize HistoryRowMetaLine::sizeHint() const {
    const ControlShapes& shapes = controlShapes(font());
    int width = 0;
    for (const Piece& piece : pieces_) {
        width += piece.width + kMetaSpacing;
    }
    width += shapes.thumbs.width() + kMetaSpacing + shapes.heart.width();
    if (!note_.isNull()) {
        width += static_cast<int>(std::ceil(note_.deviceIndependentSize().width())) + kMetaSpacing;
    }
    return {width, lineHeight()};
}

QSize HistoryRowMetaLine::minimumSizeHint() const {
    // The rating, the heart and the note always; of the parts before them at
    // least the start of the first: a narrow row cuts them with "…" rather
    // than growing past the window.
    const ControlShapes& shapes = controlShapes(font());
    int width = shapes.thumbs.width() + kMetaSpacing + shapes.heart.width() + kMetaSpacing;
    if (!note_.isNull()) {
        width += static_cast<int>(std::ceil(note_.deviceIndependentSize().width())) + kMetaSpacing;
    }
    // A name 120 wide asks for 48, one 30 wide for its 30, and a line without pieces for nothing.
    const int firstPiece = pieces_.empty() ? 0 : std::min(pieces_.front().width, 48);
    return {width + firstPiece, lineHeight()};
}

QRect HistoryRowMetaLine::heartRect() const {
    const ControlShapes& shapes = controlShapes(font());
    const QSize size = shapes.heart;
    return {width() - size.width(), (height() - size.height()) / 2, size.width(), size.height()};
}

QRect HistoryRowMetaLine::noteRect() const {
    // Without a note the result is an empty rectangle at the heart's left edge, which contains no
    // point.
    if (note_.isNull()) {
        return {heartRect().x(), 0, 0, height()};
    }
    const QSizeF size = note_.deviceIndependentSize();
    const int noteWidth = static_cast<int>(std::ceil(size.width()));
    return {heartRect().x() - kMetaSpacing - noteWidth, 0, noteWidth, height()};
}

int HistoryRowMetaLine::partsRoom() const {
    // The parts end before the rating: a row too narrow for all of them cuts
    // the one that reaches the rating with "…" and leaves out the rest.
    return thumbsRect().x() - kMetaSpacing;
}

QRect HistoryRowMetaLine::thumbsRect() const {
    const ControlShapes& shapes = controlShapes(font());
    const int right = note_.isNull() ? heartRect().x() : noteRect().x();
    return {right - kMetaSpacing - shapes.thumbs.width(), 0, shapes.thumbs.width(), height()};
}

// Swaps the painted rating and heart for real controls, once; later calls do nothing. The line is
// their parent and deletes them.
void HistoryRowMetaLine::makeControls() {
    if (thumbs_ != nullptr) {
        return;
    }
    thumbs_ = new RatingThumbsControl(RatingThumbsControl::Size::compact, this);
    favorite_ = new EntryFavoriteToggle(this);
    // The values go in before the signals are connected, so filling the controls is not taken for
    // a choice of the user and written back.
    thumbs_->setValue(model_.view().rating);
    favorite_->setFavorite(model_.view().isFavorite);
    connect(thumbs_, &RatingThumbsControl::valueChanged, this, [this](std::optional<int> value) {
        // The model takes the rating and says whether the correction sheet should follow; the line
        // itself only passes the request on.
        if (model_.chooseRating(value)) {
            Q_EMIT correctionSheetRequested(true);
        }
    });
    connect(favorite_, &QToolButton::clicked, &model_, &HistoryRowModel::toggleFavorite);
    placeControls();
    refreshOpacity();
    thumbs_->show();
    favorite_->show();
    // The symbols painted so far must go: paintEvent() stops drawing them once the controls exist,
    // but only with a new paint.
    update();
}

// Asking is enough to create the controls, here and in favorite(), so call these only when the
// real ones are needed.
RatingThumbsControl* HistoryRowMetaLine::thumbs() {
    makeControls();
    return thumbs_;
}

EntryFavoriteToggle* HistoryRowMetaLine::favorite() {
    makeControls();
    return favorite_;
}

void HistoryRowMetaLine::placeControls() {
    if (thumbs_ == nullptr) {
        return;
    }
    thumbs_->setGeometry(thumbsRect());
    favorite_->setGeometry(heartRect());
}

void HistoryRowMetaLine::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The rectangles are computed from the present width and height, so the controls have to be
    // moved after each resize.
    placeControls();
}

void HistoryRowMetaLine::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) {
        // Pieces and note symbol hold resolved fonts and colours, so a repaint alone would show
        // the old ones. A new font can also change the controls' sizes, hence the placing
        // afterwards.
        refresh();
        placeControls();
    }
}

void HistoryRowMetaLine::setHovered(bool hovered) {
    hovered_ = hovered;
    // Both forms are covered: the real controls get their opacity here, the painted symbols read
    // hovered_ in the repaint below.
    refreshOpacity();
    update();
}

void HistoryRowMetaLine::refreshOpacity() {
    if (thumbs_ == nullptr) {
        return;
    }
    const auto dim = [](QWidget* widget, bool full) {
        // The effect is made on first use and reused afterwards; the widget owns it.
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
        if (effect == nullptr) {
            effect = new QGraphicsOpacityEffect(widget);
            widget->setGraphicsEffect(effect);
        }
        effect->setOpacity(full ? 1.0 : 0.3);
    };
    // A control shows in full under the pointer or when it holds a value, and at 0.3 otherwise.
    // paintEvent() repeats these conditions and numbers for the painted symbols, so change both
    // together.
    dim(thumbs_, hovered_ || model_.view().rating.has_value());
    dim(favorite_, hovered_ || model_.view().isFavorite);
}

void HistoryRowMetaLine::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const int lineHeight = height();
    const int room = partsRoom();
    painter.save();
    // Texts are shortened to the room, but badges and symbols are drawn whole; the clip is what
    // stops them at the rating. It is lifted again by restore() before the note and the rating are
    // drawn.
    painter.setClipRect(QRect(0, 0, std::max(0, room), lineHeight));
    const std::size_t drawn = drawnCount(room);
    for (std::size_t i = 0; i < drawn; ++i) {
        const Piece& piece = pieces_[i];
        switch (piece.kind) {
        case Piece::Kind::text: {
            painter.setFont(piece.font);
            painter.setPen(piece.color);
            painter.drawText(QRect(piece.x, 0, piece.width, lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                             drawnText(piece, room));
            break;
        }
        case Piece::Kind::badge: {
            const QRect box(piece.x, (lineHeight - piece.height) / 2, piece.width, piece.height);
            QColor fill = piece.color;
            fill.setAlphaF(fill.alphaF() * 0.18F);
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            // Half the height as radius makes the ends of the badge round.
            const qreal radius = box.height() / 2.0;
            painter.drawRoundedRect(QRectF(box), radius, radius);
            painter.setFont(piece.font);
            painter.setPen(piece.color);
            painter.drawText(box.marginsRemoved(kBadgeMargins), Qt::AlignLeft | Qt::AlignVCenter, piece.text);
            break;
        }
        case Piece::Kind::symbol:
            drawSymbol(painter, QRect(piece.x, 0, piece.width, lineHeight), QSize(piece.width, piece.height),
                       piece.symbol);
            break;
        }
    }
    painter.restore();
    if (!note_.isNull()) {
        const QRect box = noteRect();
        const QSizeF size = note_.deviceIndependentSize();
        painter.drawPixmap(QPointF(box.x() + (box.width() - size.width()) / 2, box.y()), note_);
    }
    // Once the controls exist they draw themselves; going on would put the symbols underneath them
    // a second time.
    if (thumbs_ != nullptr) {
        return;
    }
    // The rating and the heart until they are controls: their symbols where
    // the buttons will show them, dimmed the same way.
    const HistoryRowViewData& v = model_.view();
    const ControlShapes& shapes = controlShapes(font());
    const QPalette& colours = palette();
    const QRect thumbs = thumbsRect();
    painter.setOpacity(hovered_ || v.rating.has_value() ? 1.0 : 0.3);
    const auto thumb = [&](int value, const QString& base, const PaletteColor& active, const QRect& box) {
        const bool on = RatingThumbs::isActive(v.rating, value);
        const QPixmap symbol =
            tintedSymbol(on ? base + QStringLiteral(".fill") : base,
                         toQColor(on ? active : ControlColors::secondary, colours), shapes.thumbIcon.width());
        drawSymbol(painter, box, shapes.thumbIcon, symbol);
    };
    // Each button is centred in the rating's height by its own size, and the second starts after
    // the first plus the control's own spacing, so the symbols do not jump when the controls
    // replace them.
    const int downTop = thumbs.y() + (thumbs.height() - shapes.down.height()) / 2;
    const int upTop = thumbs.y() + (thumbs.height() - shapes.up.height()) / 2;
    thumb(-1, QStringLiteral("hand.thumbsdown"), ControlColors::orange,
          QRect(QPoint(thumbs.x(), downTop), shapes.down));
    thumb(1, QStringLiteral("hand.thumbsup"), Palette::green,
          QRect(QPoint(thumbs.x() + shapes.down.width() + shapes.thumbGap, upTop), shapes.up));
    painter.setOpacity(hovered_ || v.isFavorite ? 1.0 : 0.3);
    // Rendered at 32 and scaled by drawSymbol() to the size of the toggle's icon.
    drawSymbol(painter, heartRect(), shapes.heartIcon,
               tintedSymbol(v.isFavorite ? QStringLiteral("heart.fill") : QStringLiteral("heart"),
                            toQColor(v.isFavorite ? metaPink : ControlColors::secondary, colours), 32));
}

QString HistoryRowMetaLine::toolTipAt(const QPoint& point) const {
    // Only what is drawn: a part cut at the room's end, or left out, has no
    // say over the note and the rating beyond it.
    const QRect drawn(0, 0, std::max(0, partsRoom()), height());
    for (const Piece& piece : pieces_) {
        if (!piece.toolTip.isEmpty() &&
            QRect(piece.x, 0, piece.width, height()).intersected(drawn).contains(point)) {
            return piece.toolTip;
        }
    }
    if (!note_.isNull() && noteRect().contains(point)) {
        return QStringLiteral("Bewertungs-Notiz vorhanden");
    }
    return {};
}

bool HistoryRowMetaLine::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = toolTipAt(help->pos());
        if (tip.isEmpty()) {
            // Takes away a tip still open from a neighbouring piece. The ignored event then goes
            // on to the parent widget, which may have a tip of its own.
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), tip, this);
        }
        return true;
    }
    return QWidget::event(event);
}

} // namespace wf
