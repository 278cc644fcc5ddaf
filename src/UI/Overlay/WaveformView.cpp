/*
 * Turns the state of a WaveformModel into the pill's pages, texts and painting. Two signals drive
 * it: contentChanged makes the view choose a page and refill its texts and makes the canvases
 * repaint, while levelsChanged goes straight to the canvases, which animate towards the new levels
 * and leave the pages alone. The model is only read here, but it is held by reference, so it must
 * outlive these widgets. Texts that may not fit are measured at their full font size and then
 * drawn at the scale that the fitting returns.
 */
#include "UI/Overlay/WaveformView.h"

#include "UI/Components/TextFit.h"
#include "UI/Components/WaitLabelWidgets.h"
#include "UI/Overlay/RecordingOverlay.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMargins>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace wf {

namespace {

QColor white(double opacity) {
    QColor color(Qt::white);
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

// The caption size is 85 % of the base, but at least 7 pt: a 10 pt base gives 8.5 pt, an 8 pt base
// gives 7 pt instead of 6.8. A base font set in pixels reports -1 as its point size and so also
// ends at 7 pt.
QFont captionFont(const QFont& base) {
    QFont font = base;
    font.setPointSizeF(std::max(7.0, base.pointSizeF() * 0.85));
    font.setWeight(QFont::Medium);
    return font;
}

// A one-line white label that shrinks to 70 % before it elides.
class ShrinkingLabel final : public QLabel {
public:
    ShrinkingLabel(double opacity, QWidget* parent)
        : QLabel(parent) {
        setAlignment(Qt::AlignCenter);
        // The style sheet wants alpha as 0…255, so an opacity of 0.95 becomes 242.
        setStyleSheet(QStringLiteral("color: rgba(255,255,255,%1);").arg(static_cast<int>(opacity * 255)));
        base_ = captionFont(font());
        setFont(base_);
    }
    void setFullText(const QString& text) {
        // The unshortened text is kept because the label's own text may be elided; a later, wider
        // layout can then bring the lost part back, and fullText() can report all of it.
        full_ = text;
        refit();
    }
    const QString& fullText() const { return full_; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        refit();
    }

private:
    // Runs on each new text and each resize. It measures with `base_`, not with the current font,
    // which may already be shrunk; otherwise the scale would build up from one call to the next
    // and the text could never grow again.
    void refit() {
        const QFontMetricsF metrics(base_);
        const TextFit::Fitted fitted =
            TextFit::fit(full_, std::max(1, width()), 1, 0.7,
                         [&metrics](const QString& t) { return metrics.horizontalAdvance(t); });
        QFont scaled = base_;
        scaled.setPointSizeF(base_.pointSizeF() * fitted.scale);
        setFont(scaled);
        // `value(0)` gives an empty string when the fit returns no lines, where indexing would
        // fail.
        setText(fitted.lines.value(0));
    }
    QFont base_;
    QString full_;
};

// The notice's room inside the pill: clear of the rounded ends.
constexpr QMargins kNoticeMargins{8, 8, 8, 6};

QFont noticeFont(const QFont& base) {
    QFont font = base;
    font.setWeight(QFont::Medium);
    return font;
}

// A three-quarter arc that turns 30° every 80 ms, so one full turn takes 12 steps or 960 ms.
class Spinner final : public QWidget {
public:
    explicit Spinner(QWidget* parent)
        : QWidget(parent) {
        setFixedSize(12, 12);
        timer_.setInterval(80);
        QObject::connect(&timer_, &QTimer::timeout, this, [this]() {
            angle_ = (angle_ + 30) % 360;
            update();
        });
    }

protected:
    // The timer runs only while the spinner is shown, so a stage page in the background causes no
    // wake-ups or repaints.
    void showEvent(QShowEvent*) override { timer_.start(); }
    void hideEvent(QHideEvent*) override { timer_.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(white(0.9), 1.5, Qt::SolidLine, Qt::RoundCap));
        // drawArc counts in sixteenths of a degree, hence the factor 16, and positive angles run
        // anticlockwise, hence the minus for a clockwise turn. The 1.5 px inset leaves room for
        // half the pen width inside the 12 px square.
        painter.drawArc(QRectF(1.5, 1.5, 9, 9), -angle_ * 16, 270 * 16);
    }

private:
    QTimer timer_;
    int angle_ = 0;
};

} // namespace

// Both level lists start as the model's current levels, so the first paint shows them at once,
// without an animation from zero.
WaveformCanvas::WaveformCanvas(const WaveformModel& model, QWidget* parent)
    : QWidget(parent)
    , model_(model)
    , from_(model.levels())
    , shown_(model.levels()) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    animation_.setStartValue(0.0);
    animation_.setEndValue(1.0);
    animation_.setEasingCurve(QEasingCurve::OutCubic);
    // Each tick blends every level from its value at the start of the animation to the model's
    // current one: from 0.2 to 0.8 at t = 0.5 gives 0.5. Positions stay fixed, so a push appears
    // as each bar changing its height, not as bars moving sideways. A position without a start
    // value grows from 0.
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const double t = value.toDouble();
        const std::vector<float>& target = model_.levels();
        shown_.resize(target.size());
        for (std::size_t i = 0; i < target.size(); ++i) {
            const float start = i < from_.size() ? from_[i] : 0.0f;
            shown_[i] = static_cast<float>(start + (target[i] - start) * t);
        }
        update();
    });
    connect(&model_, &WaveformModel::levelsChanged, this, &WaveformCanvas::levelsChanged);
    // A style change arrives as contentChanged and needs a repaint but no animation. `qOverload<>`
    // picks the update() without arguments.
    connect(&model_, &WaveformModel::contentChanged, this, qOverload<>(&QWidget::update));
}

void WaveformCanvas::levelsChanged() {
    // The new animation starts from what is on screen, even in the middle of the previous one, so
    // quick pushes do not make the bars jump. This has to come before start(), because the value
    // handler reads `from_`.
    from_ = shown_;
    animation_.stop();
    animation_.setDuration(WaveformGeometry::animationMs(model_.style()));
    animation_.start();
}

// Paints `shown_`, the animated levels, not the model's own, which are already at their target.
void WaveformCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const std::vector<float>& levels = shown_;
    const double n = static_cast<double>(levels.size());
    switch (model_.style()) {
    case WaveformStyle::bars:
    case WaveformStyle::threads: {
        const bool bars = model_.style() == WaveformStyle::bars;
        const double w = bars ? WaveformGeometry::barWidth : WaveformGeometry::threadWidth;
        const double gap = bars ? WaveformGeometry::barSpacing : WaveformGeometry::threadSpacing;
        // There is one gap fewer than there are bars: 30 bars take 30 × 3 + 29 × 2 = 148 px, 30
        // threads 30 × 1 + 29 × 4 = 146 px. The max() keeps the gap part from going negative for
        // an empty list.
        const double total = n * w + std::max(0.0, n - 1) * gap;
        double x = (width() - total) / 2.0;
        painter.setPen(Qt::NoPen);
        painter.setBrush(white(bars ? 0.9 : 0.85));
        for (float level : levels) {
            const double h =
                bars ? WaveformGeometry::barHeight(level) : WaveformGeometry::threadHeight(level);
            // Each shape is centred vertically, so it grows up and down from the middle line.
            const QRectF shape(x, (height() - h) / 2.0, w, h);
            if (bars) {
                painter.drawRoundedRect(shape, w / 2.0, w / 2.0);
            } else {
                painter.drawRect(shape);
            }
            x += w + gap;
        }
        break;
    }
    case WaveformStyle::classic: {
        const std::vector<QPointF> points = WaveformGeometry::classicLine(levels, QSizeF(size()));
        // front() below needs at least one point, and an empty level list yields none.
        if (points.empty()) {
            break;
        }
        QPainterPath path(points.front());
        for (std::size_t i = 1; i < points.size(); ++i) {
            path.lineTo(points[i]);
        }
        QPen pen(white(0.9), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        pen.setMiterLimit(10);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
        break;
    }
    }
}

PipelineStageLabel::PipelineStageLabel(QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // Equal stretches at both ends keep spinner and text together in the centre.
    row->addStretch(1);
    row->addWidget(new Spinner(this), 0, Qt::AlignVCenter);
    text_ = new QLabel(this);
    text_->setFont(captionFont(font()));
    text_->setStyleSheet(QStringLiteral("color: rgba(255,255,255,229);"));
    row->addWidget(text_, 0, Qt::AlignVCenter);
    row->addStretch(1);
}

void PipelineStageLabel::setText(const QString& text) {
    text_->setText(text);
}

QString PipelineStageLabel::text() const {
    return text_->text();
}

// The widget's own font stays at the full 15 px and serves as the measure; shrinking happens on a
// copy while painting.
PartialPreviewLabel::PartialPreviewLabel(QWidget* parent)
    : QWidget(parent) {
    QFont italic = font();
    italic.setPixelSize(15);
    italic.setItalic(true);
    setFont(italic);
}

void PartialPreviewLabel::setText(const QString& text) {
    if (text_ == text) {
        return;
    }
    text_ = text;
    update();
}

// Uses the same width, line limit and minimum scale as paintEvent(). The two calls must stay
// alike, or the reported lines would differ from the drawn ones.
QStringList PartialPreviewLabel::visibleLines() const {
    const QFontMetricsF metrics(font());
    return TextFit::fit(text_, std::max(1, width()), 3, 0.7,
                        [&metrics](const QString& t) { return metrics.horizontalAdvance(t); })
        .lines;
}

void PartialPreviewLabel::paintEvent(QPaintEvent*) {
    const QFontMetricsF metrics(font());
    const TextFit::Fitted fitted =
        TextFit::fit(text_, std::max(1, width()), 3, 0.7,
                     [&metrics](const QString& t) { return metrics.horizontalAdvance(t); });
    QFont scaled = font();
    // Pixel sizes are whole numbers above zero, so the scaled size is rounded and kept at 1 or
    // more: a scale of 0.8 gives 12 px.
    scaled.setPixelSize(std::max(1, static_cast<int>(std::lround(15 * fitted.scale))));
    QPainter painter(this);
    painter.setFont(scaled);
    painter.setPen(white(0.9));
    // The text is already broken into lines and no wrap flag is set, so drawText breaks only at
    // the joined newlines.
    painter.drawText(rect(), Qt::AlignCenter, fitted.lines.join(QLatin1Char('\n')));
}

WaveformView::WaveformView(const WaveformModel& model,
                           std::function<std::optional<double>()> lastHelperBootDurationSec, QWidget* parent)
    : QWidget(parent)
    , model_(model) {
    // Lets the desktop show through around the rounded shape that paintEvent() fills.
    setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 6, 12, 4);
    column->setSpacing(4);

    caption_ = new ShrinkingLabel(0.95, this);
    column->addWidget(caption_);

    pages_ = new QStackedWidget(this);
    column->addWidget(pages_, 1);

    // A notice says what happened and what it means: all of it, wrapped over
    // as many lines as it takes, at the size of body text.
    notice_ = new QLabel(pages_);
    notice_->setObjectName(QStringLiteral("overlayNotice"));
    // Plain text shows characters such as `<` as they are instead of reading them as markup.
    notice_->setTextFormat(Qt::PlainText);
    notice_->setWordWrap(true);
    notice_->setAlignment(Qt::AlignCenter);
    notice_->setContentsMargins(kNoticeMargins);
    notice_->setFont(noticeFont(font()));
    notice_->setStyleSheet(QStringLiteral("color: rgba(255,255,255,%1);").arg(static_cast<int>(0.95 * 255)));
    pages_->addWidget(notice_);

    stages_ = new QStackedWidget(pages_);
    stageLabel_ = new PipelineStageLabel(stages_);
    helperLabel_ = new HelperStartingLabel(std::move(lastHelperBootDurationSec), stages_);
    helperLabel_->setAlignment(Qt::AlignCenter);
    warmupLabel_ = new STTWarmupLabel(stages_);
    warmupLabel_->setAlignment(Qt::AlignCenter);
    stages_->addWidget(stageLabel_);
    stages_->addWidget(helperLabel_);
    stages_->addWidget(warmupLabel_);
    pages_->addWidget(stages_);

    livePage_ = new QWidget(pages_);
    auto* live = new QVBoxLayout(livePage_);
    live->setContentsMargins(0, 0, 0, 0);
    live->setSpacing(6);
    livePartial_ = new PartialPreviewLabel(livePage_);
    live->addWidget(livePartial_, 1);
    // The live page has its own small canvas beside the full-size one. Both follow the same model,
    // and each runs its own animation.
    auto* smallWave = new WaveformCanvas(model_, livePage_);
    smallWave->setFixedHeight(26);
    live->addWidget(smallWave);
    pages_->addWidget(livePage_);

    partial_ = new PartialPreviewLabel(pages_);
    pages_->addWidget(partial_);

    waveformPage_ = new WaveformCanvas(model_, pages_);
    pages_->addWidget(waveformPage_);

    connect(&model_, &WaveformModel::contentChanged, this, &WaveformView::follow);
    // Brings the pill in line with a model that already holds content. It must come last, as
    // follow() uses all the widgets created above.
    follow();
}

// Rebuilds the whole visible state from the model on each content change, so it does not matter
// which member changed. The notice and partial-text cases dereference their optional unchecked and
// rely on pillContent() choosing them only when a value is there.
void WaveformView::follow() {
    caption_->setVisible(model_.caption().has_value());
    // The cast holds because the constructor creates `caption_` as a ShrinkingLabel; the header
    // knows it only as a QLabel.
    static_cast<ShrinkingLabel*>(caption_)->setFullText(model_.caption().value_or(QString()));
    switch (pillContent(model_)) {
    case PillContent::notice:
        notice_->setText(*model_.notice());
        pages_->setCurrentWidget(notice_);
        break;
    case PillContent::waitStage: {
        const PillWaitMode& mode = *model_.waitMode();
        if (mode.kind == PillWaitMode::Kind::helperBoot) {
            stages_->setCurrentWidget(helperLabel_);
        } else if (mode.kind == PillWaitMode::Kind::sttWarmup) {
            stages_->setCurrentWidget(warmupLabel_);
        } else {
            stageLabel_->setText(stageText(mode).value_or(QString()));
            stages_->setCurrentWidget(stageLabel_);
        }
        pages_->setCurrentWidget(stages_);
        break;
    }
    case PillContent::livePreview:
        // The live preview can be on before any text has arrived; it then shows an empty label
        // above the small waveform.
        livePartial_->setText(model_.partialText().value_or(QString()));
        pages_->setCurrentWidget(livePage_);
        break;
    case PillContent::partialText:
        partial_->setText(*model_.partialText());
        pages_->setCurrentWidget(partial_);
        break;
    case PillContent::waveform:
        pages_->setCurrentWidget(waveformPage_);
        break;
    }
    // The screen reader reads the whole notice, as the label shows it.
    const QString notice = model_.notice().value_or(QString());
    // Set on every pass, so the old notice is also cleared for the screen reader once the model
    // has none.
    notice_->setAccessibleName(notice);
    notice_->setAccessibleDescription(notice);
    if (window() != nullptr) {
        window()->setAccessibleDescription(notice);
    }
    update();
}

// Calculates only and resizes nothing. The margins of column and label add up to 40 px across and
// 24 px down. A notice 300 px long needs 300 + 40 + 2 = 342 px; one of 900 px is held to 460 and
// wraps within 420. `least` wins over each upper limit.
QSize WaveformView::noticeSize(const QString& notice, QSize least, QRect available) const {
    const QMargins chrome = layout()->contentsMargins() + kNoticeMargins;
    const int horizontal = chrome.left() + chrome.right();
    const int vertical = chrome.top() + chrome.bottom();
    // The pill keeps a little room to the screen's sides; a notice that would
    // be taller than the screen allows uses all of its width.
    const int screenWidth = available.isValid() ? available.width() - 32 : maxNoticeWidth;
    const int screenHeight =
        available.isValid() ? available.height() - 2 * OverlayLayout::edgeDistance : QWIDGETSIZE_MAX;
    const QFontMetrics metrics(notice_->font());
    const auto heightAt = [&](int width) {
        const int textWidth = std::max(1, width - horizontal);
        return metrics
                   .boundingRect(QRect(0, 0, textWidth, QWIDGETSIZE_MAX), Qt::AlignCenter | Qt::TextWordWrap,
                                 notice)
                   .height() +
               vertical;
    };
    const int oneLine = metrics.horizontalAdvance(notice) + horizontal + 2;
    int width = std::max(least.width(), std::min({oneLine, maxNoticeWidth, screenWidth}));
    int height = heightAt(width);
    // Widening is the second try, made only if the wrapped text is too tall and the screen offers
    // more width. The 900 px notice from above could then take up to its full 942 px.
    if (height > screenHeight && screenWidth > width) {
        width = std::max(least.width(), std::min(oneLine, screenWidth));
        height = heightAt(width);
    }
    return {width, std::max(least.height(), height)};
}

QString WaveformView::captionText() const {
    // isVisibleTo() asks whether the caption itself is hidden, so the answer is also right while
    // the pill's window is not on screen.
    return caption_->isVisibleTo(this) ? static_cast<ShrinkingLabel*>(caption_)->fullText() : QString();
}

QString WaveformView::shownText() const {
    switch (pillContent(model_)) {
    case PillContent::notice:
        return notice_->text();
    case PillContent::waitStage:
        // Asks the stage stack which label is in front, since follow() has already turned the wait
        // mode into a page.
        if (stages_->currentWidget() == helperLabel_) {
            return helperLabel_->text();
        }
        if (stages_->currentWidget() == warmupLabel_) {
            return warmupLabel_->text();
        }
        return stageLabel_->text();
    case PillContent::livePreview:
        return livePartial_->text();
    case PillContent::partialText:
        return partial_->text();
    case PillContent::waveform:
        return {};
    }
    return {};
}

void WaveformView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath pill;
    pill.addRoundedRect(QRectF(rect()).adjusted(4, 4, -4, -4), 20, 20);
    painter.fillPath(pill, QColor(0, 0, 0, static_cast<int>(0.65 * 255)));
}

} // namespace wf
