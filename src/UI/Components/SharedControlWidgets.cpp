/*
 * Draws the small controls that pages share: tinted symbols, shortened labels, notices, badges,
 * rating thumbs, a search field and a status dot. Symbols come from one cached recolouring
 * function, reached through tintedSymbol for labels and through an icon engine for buttons.
 * Colours are mostly looked up in the palette at the time of painting, and a symbol label has a
 * child object that redraws it on a palette change, so a switch between light and dark needs no
 * help from the page. Sizes follow the widget's font.
 */
#include "UI/Components/SharedControlWidgets.h"

#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControls.h"
#include "UI/Components/SymbolIcons.h"
#include "UI/Components/TextFit.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIconEngine>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QStyle>
#include <QStyleOption>
#include <QToolButton>

#include <algorithm>

namespace wf {

namespace {

// A bundled symbol in one colour, `size` device pixels large, for a device
// pixel ratio of `ratio`. The bundled outlines are drawn in one grey, so
// recolouring them keeps their shape. A list builds the same few symbols for
// every row; drawing one means reading its vector file, so each is drawn once
// per colour and size.
QPixmap symbolInColour(const QString& name, const QColor& color, const QSize& size, qreal ratio = 1.0) {
    // The key names everything the result depends on, so two different drawings cannot share an
    // entry. The ratio belongs in it because it is stored in the pixmap itself: 32x32 pixels at
    // ratio 2 are shown at half the size of 32x32 at ratio 1.
    const QString key = QStringLiteral("wf-symbol:%1:%2:%3x%4:%5")
                            .arg(name)
                            .arg(color.rgba())
                            .arg(size.width())
                            .arg(size.height())
                            .arg(ratio);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) {
        return pixmap;
    }
    // Drawn with ratio 1.0, since `size` already counts device pixels. The real ratio is only
    // noted on the finished pixmap below.
    pixmap = SymbolIcons::bundledIcon(name).pixmap(size, 1.0);
    // A symbol that could not be drawn is returned as a null pixmap and not cached.
    if (pixmap.isNull()) {
        return pixmap;
    }
    {
        // The inner block ends the painter before the pixmap is changed further and shared with
        // the cache.
        QPainter painter(&pixmap);
        // SourceIn keeps the alpha of what is already there and takes the colour from the fill, so
        // only the drawn shape gets `color` and its soft edges stay soft.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), color);
    }
    pixmap.setDevicePixelRatio(ratio);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

} // namespace

// `size` is in logical pixels: 16 at a ratio of 1.5 gives 24 device pixels. A fraction is dropped,
// so 15 at 1.25 gives 18. The application's ratio is the highest of its screens, and without an
// application 1.0 is used.
QPixmap tintedSymbol(const QString& name, const QColor& color, int size) {
    const qreal ratio = qGuiApp != nullptr ? qGuiApp->devicePixelRatio() : 1.0;
    const int pixels = static_cast<int>(size * ratio);
    return symbolInColour(name, color, QSize(pixels, pixels), ratio);
}

namespace {

// Draws a symbol in a palette colour of the application's palette at the
// moment it is drawn: a switch between light and dark needs no one to set
// the icon again.
class PaletteSymbolEngine final : public QIconEngine {
public:
    PaletteSymbolEngine(QString name, const PaletteColor& color)
        : name_(std::move(name))
        , color_(color) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        // `rect` is in logical pixels, so a 16x16 rect on a device with ratio 2 asks for 32x32
        // pixels and stays sharp. Setting the ratio detaches `drawn` from the cached pixmap, which
        // keeps its own.
        const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap drawn = pixmap(rect.size() * ratio, mode, state);
        drawn.setDevicePixelRatio(ratio);
        painter->drawPixmap(rect, drawn);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State /*state*/) override {
        QPalette palette = QGuiApplication::palette();
        // A disabled icon takes the colour from the palette's disabled group, and the style then
        // applies its own disabled look to the result. The other modes are drawn alike.
        if (mode == QIcon::Disabled) {
            palette.setCurrentColorGroup(QPalette::Disabled);
        }
        QPixmap drawn = symbolInColour(name_, toQColor(color_, palette), size);
        if (mode != QIcon::Disabled || drawn.isNull()) {
            return drawn;
        }
        QStyleOption option;
        option.palette = palette;
        return QApplication::style()->generatedIconPixmap(QIcon::Disabled, drawn, &option);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal /*scale*/) override {
        return pixmap(size, mode, state);
    }

    // QIcon clones its engine when a shared icon is changed. Name and colour are enough for the
    // copy, as the pixels lie in the global pixmap cache.
    QIconEngine* clone() const override { return new PaletteSymbolEngine(name_, color_); }

    QString key() const override { return QStringLiteral("wf-palette-symbol"); }

private:
    QString name_;
    PaletteColor color_;
};

// Turns a point size into the pixel height of a text line in the widget's font family, so that a
// symbol is as tall as the text beside it. The result is at least 8 pixels.
int pixelsFor(int pointSize, const QWidget* widget) {
    return std::max(8, QFontMetrics(QFont(widget->font().family(), pointSize)).height());
}

// Returns a scaled copy and leaves the widget's font alone. Fractions are kept: 10 points times
// 0.85 gives 8.5. It relies on a font size given in points, as a font set in pixels reports -1.
QFont sizedFont(const QWidget* widget, double factor) {
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * factor);
    return font;
}

// Keeps a symbol label in its colour of the palette it sits in: when the
// desktop switches between light and dark, the symbol is drawn again (a
// symbol left in the old tint can vanish on the new background).
class SymbolTint final : public QObject {
public:
    // setTintedSymbol finds the keeper among the label's children by this name. The class has no
    // Q_OBJECT, so a search by type would not tell it from other objects.
    static constexpr const char* name = "wf-symbol-tint";

    // The label is the parent, so the keeper is deleted with it and label_ stays valid for as long
    // as the keeper can receive events. The first drawing happens here.
    SymbolTint(QLabel* label, QString symbolName, const PaletteColor& color, int pixels)
        : QObject(label)
        , label_(label)
        , symbolName_(std::move(symbolName))
        , color_(color)
        , pixels_(pixels) {
        setObjectName(QLatin1String(name));
        label->installEventFilter(this);
        apply();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == label_ &&
            (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)) {
            // Now, and once more after the change has gone through its
            // parents (the label's palette may take the new colours later).
            apply();
            // The queued call belongs to this object: if the keeper is replaced before the event
            // loop gets there, Qt drops the call.
            QMetaObject::invokeMethod(this, &SymbolTint::apply, Qt::QueuedConnection);
        }
        // The label must still handle the event itself, so it is never held back.
        return false;
    }

private:
    void apply() {
        const QColor color = toQColor(color_, label_->palette());
        // Most palette events lead here twice, and the second call ends at this check unless the
        // colour has changed in between. applied_ starts as an invalid colour, so the first call
        // draws.
        if (color == applied_) {
            return;
        }
        applied_ = color;
        label_->setPixmap(tintedSymbol(symbolName_, color, pixels_));
    }

    QLabel* label_;
    QString symbolName_;
    PaletteColor color_;
    int pixels_;
    QColor applied_;
};

} // namespace

// An unknown name gives a null icon that the caller can test for. An icon made with the engine
// would not count as null, even if it had nothing to draw.
QIcon paletteSymbolIcon(const QString& symbolName, const PaletteColor& color) {
    if (!SymbolIcons::bundledIcon(symbolName).isNull()) {
        return QIcon(new PaletteSymbolEngine(symbolName, color));
    }
    return {};
}

void setTintedSymbol(QLabel* label, const QString& symbolName, const PaletteColor& color, int pixels) {
    // One keeper per label: the last symbol set is the one kept.
    for (QObject* child : label->children()) {
        if (child->objectName() == QLatin1String(SymbolTint::name)) {
            // An old keeper left in place would go on putting its own symbol on the label at
            // palette changes. The loop must end here, because the deletion changes the list of
            // children it runs over.
            delete child;
            break;
        }
    }
    new SymbolTint(label, symbolName, color, pixels);
}

QLabel* makeSymbolLabel(const QString& symbolName, const PaletteColor& color, int pointSize,
                        QWidget* parent) {
    auto* label = new QLabel(parent);
    // The object name carries the symbol, so a label can be found by what it was created with. A
    // later setTintedSymbol does not change it.
    label->setObjectName(QStringLiteral("symbol:") + symbolName);
    setTintedSymbol(label, symbolName, color, pixelsFor(pointSize, label));
    label->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    return label;
}

// ---- ElidedLabel ----

ElidedLabel::ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent)
    : QLabel(parent)
    , mode_(mode) {
    setTextFormat(Qt::PlainText);
    setText(text);
    // The tooltip holds the full text, for when the painted one is cut.
    setToolTip(text);
}

// A minimum width of 0 lets a layout make the label narrower than its text, which is what brings
// the shortening into play.
QSize ElidedLabel::minimumSizeHint() const {
    return {0, QLabel::minimumSizeHint().height()};
}

// Shortens only what is painted; text() keeps the full string, and a wider label shows more of it
// at the next painting. QLabel's own painting is left out, as it would draw the uncut text.
void ElidedLabel::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.setFont(font());
    const QRect room = contentsRect();
    painter.drawText(room, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(text(), mode_, room.width()));
}

// ---- LineLimitedLabel ----

LineLimitedLabel::LineLimitedLabel(int maxLines, QWidget* parent)
    : QLabel(parent)
    , maxLines_(std::max(1, maxLines)) {
    setTextFormat(Qt::PlainText);
    // Word wrap makes QLabel set the height-for-width flag in its size policy, so that a layout
    // asks heightForWidth below.
    setWordWrap(true);
}

// The one place where text is broken into lines. Both the height and the painting use it, so they
// agree as long as they are given the same inner width. The width is raised to at least 1, as
// margins can use up a narrow label.
QStringList LineLimitedLabel::linesAt(int width) const {
    const QFontMetricsF metrics(font());
    return TextFit::limitLines(text(), std::max(1, width), maxLines_,
                               [&metrics](const QString& piece) { return metrics.horizontalAdvance(piece); });
}

QStringList LineLimitedLabel::shownLines() const {
    return linesAt(contentsRect().width());
}

int LineLimitedLabel::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    // The margins come off first, because the text is painted in contentsRect(). Three lines at a
    // spacing of 16 with margins of 2 above and below give 52. An empty text still takes the
    // height of one line.
    const auto lines = static_cast<int>(linesAt(width - margins.left() - margins.right()).size());
    return std::max(1, lines) * fontMetrics().lineSpacing() + margins.top() + margins.bottom();
}

QSize LineLimitedLabel::sizeHint() const {
    const int width = QLabel::sizeHint().width();
    return {width, heightForWidth(width)};
}

// The least height is one line, not all lines, so that a layout short of room can squeeze the
// label.
QSize LineLimitedLabel::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    return {QLabel::minimumSizeHint().width(),
            fontMetrics().lineSpacing() + margins.top() + margins.bottom()};
}

void LineLimitedLabel::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.setFont(font());
    const QRect room = contentsRect();
    const int lineSpacing = fontMetrics().lineSpacing();
    int top = room.top();
    for (const QString& line : linesAt(room.width())) {
        // Each line gets a rectangle of its own and is drawn without wrapping, so the breaks are
        // exactly those that linesAt chose.
        painter.drawText(QRect(room.left(), top, room.width(), lineSpacing), Qt::AlignLeft | Qt::AlignVCenter,
                         line);
        top += lineSpacing;
    }
}

// ---- InlineNotice ----

InlineNotice::InlineNotice(Style style, const QString& text, QWidget* parent)
    : QFrame(parent)
    , style_(style) {
    const bool banner = style == Style::banner;
    // The symbol's size is cut to whole points while the text keeps its fraction: from a font of
    // 10 points the banner has 9.2 for the text and 9 for the symbol, the other style 8.5 and 8.
    const int textPoints = static_cast<int>(font().pointSizeF() * (banner ? 0.92 : 0.85));
    symbol_ = makeSymbolLabel(banner ? QStringLiteral("info.circle.fill")
                                     : QStringLiteral("exclamationmark.triangle.fill"),
                              ControlColors::orange, textPoints, this);
    if (banner) {
        symbol_->setContentsMargins(0, 1, 0, 0);
    }
    label_ = new QLabel(text, this);
    label_->setTextFormat(Qt::PlainText); // notices carry data: never markup
    label_->setWordWrap(true);
    label_->setFont(sizedFont(this, banner ? 0.92 : 0.85));
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Keeps the height-for-width flag that word wrap set: the notice grows
    // with its text instead of cutting it.
    QSizePolicy wide = label_->sizePolicy();
    wide.setHorizontalPolicy(QSizePolicy::Expanding);
    label_->setSizePolicy(wide);

    auto* row = new QHBoxLayout(this);
    row->setSpacing(banner ? 8 : 6);
    row->setContentsMargins(banner ? 16 : 8, banner ? 8 : 6, banner ? 16 : 8, banner ? 8 : 6);
    row->addWidget(symbol_, 0, Qt::AlignTop);
    row->addWidget(label_, 1, Qt::AlignTop);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    setAccessibleName(text);
}

void InlineNotice::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Mixed from the current palette at each painting, so the tint follows a switch between light
    // and dark. The banner fills its whole rectangle, the other style has corners rounded by 6.
    const QColor fill = toQColor(ControlColors::orange.withOpacity(0.08), palette());
    if (style_ == Style::banner) {
        painter.fillRect(rect(), fill);
    } else {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(path, fill);
    }
    QFrame::paintEvent(event);
}

// ---- SettingsBannerShell ----

SettingsBannerShell::SettingsBannerShell(const PaletteColor& color, const QString& systemImage,
                                         QWidget* content, QWidget* trailing, QWidget* parent)
    : QFrame(parent)
    , color_(color)
    , content_(content) {
    auto* row = new QHBoxLayout(this);
    row->setSpacing(8);
    row->setContentsMargins(8, 8, 8, 8);
    row->addWidget(makeSymbolLabel(systemImage, color, font().pointSize(), this), 0, Qt::AlignTop);
    // The shell becomes the parent of `content` and `trailing` and so deletes them with itself.
    // `content` must not be null, while `trailing` may be.
    content->setParent(this);
    QSizePolicy wide = content->sizePolicy();
    wide.setHorizontalPolicy(QSizePolicy::Expanding);
    content->setSizePolicy(wide);
    row->addWidget(content, 1, Qt::AlignTop);
    if (trailing) {
        trailing->setParent(this);
        row->addWidget(trailing, 0, Qt::AlignTop);
    }
}

void SettingsBannerShell::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen 1 wide is drawn half on each side of its path. Moved in by 0.5, the border lies fully
    // inside the widget: one of 100x40 gets a shape of 99x39 starting at 0.5.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(toQColor(color_.withOpacity(0.40), palette()), 1));
    painter.setBrush(toQColor(color_.withOpacity(0.12), palette()));
    painter.drawRoundedRect(shape, 6, 6);
    QFrame::paintEvent(event);
}

// ---- EngineBadge ----

EngineBadge::EngineBadge(const QString& label, const PaletteColor& color, QWidget* parent)
    : QLabel(label, parent)
    , color_(color) {
    QFont small = sizedFont(this, 0.78);
    small.setWeight(QFont::DemiBold);
    setFont(small);
    // Room between the text and the edge of the fill. The label counts it into its size hint,
    // which the fixed policy then keeps.
    setContentsMargins(6, 1, 6, 1);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void EngineBadge::paintEvent(QPaintEvent* /*event*/) {
    // The colours of the palette in use now, so that a change of palette
    // (a dark desktop theme) keeps the text readable on the fill.
    const BadgeColors colors = badgeColors(color_, palette());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colors.fill);
    // Half the height as the radius turns the short sides into half circles: a badge 16 high gets
    // a radius of 8.
    const qreal radius = height() / 2.0;
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
    painter.setPen(colors.text);
    painter.setFont(font());
    painter.drawText(contentsRect(), static_cast<int>(alignment()), text());
}

// ---- RatingThumbsControl ----

RatingThumbsControl::RatingThumbsControl(Size size, QWidget* parent)
    : QWidget(parent)
    , size_(size) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(size == Size::large ? 12 : 4);
    // `thumb` is the rating the button stands for, -1 or 1. The click handler holds a copy of it,
    // so both buttons share toggle().
    const auto makeThumb = [this, row](int thumb, const QString& tip) {
        auto* button = new QToolButton(this);
        button->setAutoRaise(true);
        button->setToolTip(tip);
        button->setAccessibleName(tip);
        // Reached by Tab, pressed with Space; a click leaves the focus where it was.
        button->setFocusPolicy(Qt::TabFocus);
        connect(button, &QToolButton::clicked, this, [this, thumb] { toggle(thumb); });
        row->addWidget(button, 0, Qt::AlignVCenter);
        return button;
    };
    down_ = makeThumb(-1, QStringLiteral("Negativ bewerten"));
    up_ = makeThumb(1, QStringLiteral("Positiv bewerten"));
    setAccessibleName(QStringLiteral("Bewertung"));
    // Needs both buttons, so it comes last.
    refresh();
}

// Sends no valueChanged, so a page can fill in a stored rating without taking it for a click by
// the user.
void RatingThumbsControl::setValue(const std::optional<int>& value) {
    value_ = value;
    refresh();
}

void RatingThumbsControl::toggle(int thumb) {
    value_ = RatingThumbs::toggle(value_, thumb);
    // The buttons are updated before the signal, so a receiver that calls setValue from its slot
    // has the last word on what is shown.
    refresh();
    Q_EMIT valueChanged(value_);
}

void RatingThumbsControl::refresh() {
    const int points = static_cast<int>(font().pointSizeF() * (size_ == Size::large ? 1.6 : 0.85));
    const int pixels = pixelsFor(points, this);
    const auto paint = [&](QToolButton* button, int thumb, const QString& base, const PaletteColor& active) {
        const bool on = RatingThumbs::isActive(value_, thumb);
        const QString name = on ? base + QStringLiteral(".fill") : base;
        // The object name follows the symbol shown and so changes with the rating: an active thumb
        // has ".fill" at the end. A lookup by name has to allow for both.
        button->setObjectName(name);
        button->setIcon(paletteSymbolIcon(name, on ? active : ControlColors::secondary));
        button->setIconSize(QSize(pixels, pixels));
    };
    paint(down_, -1, QStringLiteral("hand.thumbsdown"), ControlColors::orange);
    paint(up_, 1, QStringLiteral("hand.thumbsup"), Palette::green);
    setAccessibleDescription(RatingThumbs::accessibilityText(value_));
}

// ---- ClearableSearchField ----

ClearableSearchField::ClearableSearchField(const QString& prompt, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(makeSymbolLabel(QStringLiteral("magnifyingglass"), ControlColors::secondary,
                                   font().pointSize(), this),
                   0, Qt::AlignVCenter);
    field_ = new QLineEdit(this);
    field_->setPlaceholderText(prompt);
    row->addWidget(field_, 1);

    // Laid over the field's trailing end, 6 points in.
    clear_ = new QToolButton(field_);
    clear_->setAutoRaise(true);
    // Without this the button would take over the text cursor of the field below it.
    clear_->setCursor(Qt::ArrowCursor);
    clear_->setToolTip(QStringLiteral("Suchfeld leeren"));
    clear_->setAccessibleName(QStringLiteral("Suchfeld leeren"));
    const int pixels = pixelsFor(font().pointSize(), this);
    clear_->setIcon(paletteSymbolIcon(QStringLiteral("xmark.circle.fill"), ControlColors::secondary));
    clear_->setIconSize(QSize(pixels, pixels));
    clear_->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; }"));
    clear_->hide();
    // Keeps typed text from running under the button: with an icon of 16 pixels, 24 stay free at
    // the right.
    field_->setTextMargins(0, 0, pixels + 8, 0);
    field_->installEventFilter(this);
    connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
        clear_->setVisible(!text.isEmpty());
        placeClearButton();
        Q_EMIT textChanged(text);
    });
    // Clearing goes through the field, so its textChanged hides the button and passes the empty
    // text on like any other edit.
    connect(clear_, &QToolButton::clicked, field_, &QLineEdit::clear);
}

bool ClearableSearchField::eventFilter(QObject* watched, QEvent* event) {
    // The field already has its new size when this event arrives. The event is only watched and
    // still reaches the field.
    if (watched == field_ && event->type() == QEvent::Resize) {
        placeClearButton();
    }
    return QWidget::eventFilter(watched, event);
}

void ClearableSearchField::placeClearButton() {
    const QSize hint = clear_->sizeHint();
    // Measured from the right edge and centred in height: a 16x16 button in a field of 200x24 goes
    // to 178, 4.
    clear_->move(field_->width() - hint.width() - 6, (field_->height() - hint.height()) / 2);
}

// ---- StatusDot ----

StatusDot::StatusDot(int diameter, QWidget* parent)
    : QWidget(parent) {
    setFixedSize(diameter, diameter);
}

void StatusDot::setColor(const QColor& color) {
    color_ = color;
    // Asks for a repaint; the new colour shows once the event loop has handled it.
    update();
}

void StatusDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    painter.drawEllipse(rect());
}

} // namespace wf
