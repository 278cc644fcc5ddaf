/*
 * Draws key caps whose colours fade between dark and lit. Each cap widget owns a CapHighlight,
 * which turns an on/off state into a progress from 0 to 1 and repaints the widget on every step;
 * paintEvent reads that progress and paintCapBody mixes the colours from it. HotkeyCapsRow keeps
 * its cap widgets as long as labels and side hints stay the same, so that running fades carry on,
 * and otherwise builds new ones.
 */
#include "UI/Components/KeyCapViews.h"

#include "UI/Components/PaletteColors.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <utility>

namespace wf {
namespace {

constexpr int kAnimationMs = 120;
constexpr double kCornerRadius = 6;
constexpr int kHorizontalPadding = 8;

// Blends each channel in a straight line, alpha included: share 0 gives `from`, 1 gives `to`, and
// a channel going from 0.2 to 0.6 at share 0.25 comes out as 0.3.
QColor mix(const QColor& from, const QColor& to, double share) {
    const auto blend = [share](float a, float b) { return static_cast<float>(a + (b - a) * share); };
    return QColor::fromRgbF(blend(from.redF(), to.redF()), blend(from.greenF(), to.greenF()),
                            blend(from.blueF(), to.blueF()), blend(from.alphaF(), to.alphaF()));
}

QFont capFont(double pointSize, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(pointSize);
    font.setWeight(weight);
    return font;
}

// The cap body: fill and a 1-point border inside the shape, dark to green by
// `lit`; returns the text colour.
QColor paintCapBody(QPainter& painter, const QRectF& rect, double lit, const QPalette& palette) {
    const QColor accent = toQColor(Palette::green, palette);
    const QColor fill = mix(palette.color(QPalette::Window), accent, lit);
    const QColor border = mix(toQColor(Palette::separator, palette), accent, lit);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(border, 1));
    painter.setBrush(fill);
    // A pen is centred on its path, so the half-unit inset keeps the whole 1-wide border within
    // `rect`, where the widget's edge would otherwise cut half of it off.
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
    return mix(palette.color(QPalette::WindowText), Qt::white, lit);
}

} // namespace

// The owner is also the QObject parent, so the highlight dies with the widget it repaints.
// Progress starts at its final value: a cap created lit shows lit at once, without a fade.
CapHighlight::CapHighlight(QWidget* owner, bool on)
    : QObject(owner)
    , owner_(owner)
    , animation_(new QVariantAnimation(this))
    , on_(on)
    , progress_(on ? 1 : 0) {
    animation_->setDuration(kAnimationMs);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        progress_ = value.toDouble();
        owner_->update();
    });
}

void CapHighlight::set(bool on) {
    // Repeating the current state must not restart a fade that is still running.
    if (on == on_) {
        return;
    }
    on_ = on;
    animation_->stop();
    // Starts from the progress reached so far, so a change in mid-fade does not jump: a cap
    // released at 0.6 eases from 0.6 down to 0.
    animation_->setStartValue(progress_);
    animation_->setEndValue(on ? 1.0 : 0.0);
    animation_->start();
}

HotkeyCap::HotkeyCap(const HotkeyCapItem& item, QWidget* parent)
    : QWidget(parent)
    , item_(item)
    , highlight_(new CapHighlight(this, item.highlighted)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(item.sideHint ? item.label + QLatin1Char(' ') + *item.sideHint : item.label);
}

void HotkeyCap::setHighlighted(bool highlighted) {
    item_.highlighted = highlighted;
    highlight_->set(highlighted);
}

// Measures with the same font that paintEvent draws with; change both together. The width is at
// least 38: a label 12 wide needs 12 + 16 = 28 and gets 38, one 30 wide gets 46.
QSize HotkeyCap::sizeHint() const {
    const QFontMetrics metrics(capFont(18, QFont::DemiBold));
    return {std::max(38, metrics.horizontalAdvance(item_.label) + 2 * kHorizontalPadding), 36};
}

void HotkeyCap::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const double lit = highlight_->progress();
    const QColor text = paintCapBody(painter, rect(), lit, palette());
    painter.setPen(text);
    painter.setFont(capFont(18, QFont::DemiBold));
    painter.drawText(rect(), Qt::AlignCenter, item_.label);
    if (item_.sideHint) {
        const QColor dark =
            toQColor(PaletteColor::systemColor(PaletteColor::System::secondaryLabel), palette());
        QColor bright = Qt::white;
        bright.setAlphaF(0.9f);
        painter.setPen(mix(dark, bright, lit));
        painter.setFont(capFont(9, QFont::Bold));
        painter.drawText(rect().adjusted(0, 2, -3, 0), Qt::AlignRight | Qt::AlignTop, *item_.sideHint);
    }
}

HotkeyCapsRow::HotkeyCapsRow(QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->setAlignment(Qt::AlignVCenter);
}

void HotkeyCapsRow::setCaps(const std::vector<HotkeyCapItem>& items) {
    // Equal labels and hints imply equal length, so indexing `items` by cap position stays in
    // range.
    if (shows(items)) {
        for (qsizetype i = 0; i < caps_.size(); ++i) {
            caps_[i]->setHighlighted(items[static_cast<std::size_t>(i)].highlighted);
        }
        return;
    }
    // A new cap starts as lit as the old cap of its key was, so a key that
    // was just pressed eases in like on the caps kept.
    QList<HotkeyCap*> previous = std::exchange(caps_, {});
    // The cast relies on the constructor having installed a QHBoxLayout.
    auto* row = static_cast<QHBoxLayout*>(layout());
    for (const HotkeyCapItem& item : items) {
        const bool wasLit = std::ranges::any_of(previous, [&](const HotkeyCap* cap) {
            return cap->isHighlighted() && cap->label() == item.label && cap->sideHint() == item.sideHint;
        });
        // Built in the old state and then set to the new one, so only a real difference starts a
        // fade; a key unknown to the old row starts dark.
        auto* cap = new HotkeyCap({item.label, item.sideHint, wasLit}, this);
        cap->setHighlighted(item.highlighted);
        row->addWidget(cap, 0, Qt::AlignVCenter);
        caps_.append(cap);
    }
    // Deleted only now because the loop above still reads the old caps; deleting a widget also
    // takes it out of the layout.
    qDeleteAll(previous);
}

bool HotkeyCapsRow::shows(const std::vector<HotkeyCapItem>& items) const {
    // For ranges of different length the result is false, so an added or removed key rebuilds the
    // row. The lit state is left out on purpose of this comparison, as it can change on the
    // existing caps.
    return std::ranges::equal(caps_, items, [](const HotkeyCap* cap, const HotkeyCapItem& item) {
        return cap->label() == item.label && cap->sideHint() == item.sideHint;
    });
}

KeyCapView::KeyCapView(const QString& label, const std::optional<QString>& subtitle, bool isPressed,
                       QWidget* parent)
    : QWidget(parent)
    , label_(label)
    , subtitle_(subtitle)
    , highlight_(new CapHighlight(this, isPressed)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(subtitle ? label + QLatin1Char(' ') + *subtitle : label);
}

void KeyCapView::setPressed(bool pressed) {
    highlight_->set(pressed);
}

// The cap alone, without shadow or caption; sizeHint and paintEvent both build on it, so the drawn
// cap matches the room asked for.
QSize KeyCapView::capSize() const {
    const QFontMetrics metrics(capFont(22, QFont::DemiBold));
    return {std::max(44, metrics.horizontalAdvance(label_) + 2 * kHorizontalPadding), 44};
}

QSize KeyCapView::sizeHint() const {
    QSize size = capSize() + QSize(0, 1); // room for the shadow
    if (subtitle_) {
        const QFontMetrics metrics(font());
        size.setWidth(std::max(size.width(), metrics.horizontalAdvance(*subtitle_)));
        size.setHeight(size.height() + 4 + metrics.height());
    }
    return size;
}

void KeyCapView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QSize cap = capSize();
    // A caption can make the widget wider than the cap, which is then centred: 44 in a width of 80
    // starts at 18.
    const QRectF capRect((width() - cap.width()) / 2.0, 0, cap.width(), cap.height());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.08f));
    // The shadow goes first, one unit lower, so the body painted next covers all but its bottom
    // edge.
    painter.drawRoundedRect(capRect.translated(0, 1), kCornerRadius, kCornerRadius);
    const QColor text = paintCapBody(painter, capRect, highlight_->progress(), palette());
    painter.setPen(text);
    painter.setFont(capFont(22, QFont::DemiBold));
    painter.drawText(capRect, Qt::AlignCenter, label_);
    if (subtitle_) {
        painter.setPen(toQColor(PaletteColor::systemColor(PaletteColor::System::secondaryLabel), palette()));
        painter.setFont(font());
        // Mirrors the sums in sizeHint: for a height of 66 the caption starts at 44 + 1 + 4 = 49
        // and has 66 - 49 = 17 left.
        const QRectF caption(0, cap.height() + 1 + 4, width(), height() - cap.height() - 5);
        painter.drawText(caption, Qt::AlignHCenter | Qt::AlignTop, *subtitle_);
    }
}

} // namespace wf
