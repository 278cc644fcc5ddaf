#include "UI/Components/KeyboardFocus.h"

#include "UI/Components/AccessibleWindows.h"
#include "UI/Components/WindowActivation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <vector>

namespace wf {

namespace {

bool takesTab(const QWidget* widget) {
    return (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
}

void collect(QWidget* widget, std::vector<QWidget*>& out);

void collect(QLayout* layout, std::vector<QWidget*>& out) {
    for (int index = 0; index < layout->count(); ++index) {
        QLayoutItem* item = layout->itemAt(index);
        if (QWidget* widget = item->widget()) {
            collect(widget, out);
        } else if (QLayout* inner = item->layout()) {
            collect(inner, out);
        }
    }
}

// A control is one stop (a combo box's inner editor goes with it); a plain
// container is entered through its layout.
void collect(QWidget* widget, std::vector<QWidget*>& out) {
    if (widget->isWindow()) {
        return;
    }
    if (takesTab(widget) && widget->focusProxy() == nullptr) {
        out.push_back(widget);
        if (widget->layout() == nullptr) {
            return;
        }
    }
    if (QLayout* layout = widget->layout()) {
        collect(layout, out);
    }
}

// Pointer and keyboard rules every control of the application follows.
class InputGuard final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (auto* combo = qobject_cast<QComboBox*>(watched)) {
            return comboEvent(combo, event);
        }
        if (auto* button = qobject_cast<QPushButton*>(watched)) {
            return buttonEvent(button, event);
        }
        return false;
    }

private:
    static bool comboEvent(QComboBox* combo, QEvent* event) {
        if (event->type() == QEvent::Polish && combo->focusPolicy() == Qt::WheelFocus) {
            // The wheel must not hand the focus over on its way past.
            combo->setFocusPolicy(Qt::StrongFocus);
        } else if (event->type() == QEvent::Wheel && !combo->hasFocus()) {
            // Ignored, the event goes on to the parents: the page scrolls.
            event->ignore();
            return true;
        }
        return false;
    }

    static bool buttonEvent(QPushButton* button, QEvent* event) {
        static const char* const flatProperty = "wfFlatWithoutFocus";
        switch (event->type()) {
        case QEvent::FocusIn:
            // A flat button draws no focus: it shows its frame while it has it.
            if (button->isFlat()) {
                button->setProperty(flatProperty, true);
                button->setFlat(false);
            }
            break;
        case QEvent::FocusOut:
            if (button->property(flatProperty).toBool()) {
                button->setProperty(flatProperty, QVariant());
                button->setFlat(true);
            }
            break;
        case QEvent::KeyPress: {
            // Return presses a focused button outside dialogs too.
            const int key = static_cast<QKeyEvent*>(event)->key();
            if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !button->autoDefault() &&
                button->isEnabled()) {
                button->click();
                return true;
            }
            break;
        }
        default:
            break;
        }
        return false;
    }
};

// Keeps a segment's colours in step with its state and the palette.
class SegmentLook final : public QObject {
public:
    explicit SegmentLook(QAbstractButton* button)
        : QObject(button)
        , button_(button) {
        button->installEventFilter(this);
        connect(button, &QAbstractButton::toggled, this, &SegmentLook::apply);
        apply();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == button_ && !applying_ &&
            (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange)) {
            apply();
        }
        return false;
    }

private:
    void apply() {
        applying_ = true;
        // The colours come from the application's palette, whichever widget
        // hears of its change first.
        const QPalette base = QApplication::palette(button_);
        QPalette look = base;
        if (button_->isChecked()) {
            for (const auto group : {QPalette::Active, QPalette::Inactive}) {
                const SegmentColors colors = checkedSegmentColors(base, group);
                look.setColor(group, QPalette::Button, colors.fill);
                look.setColor(group, QPalette::ButtonText, colors.text);
            }
        }
        button_->setPalette(look);
        applying_ = false;
    }

    QAbstractButton* button_;
    bool applying_ = false;
};

double luminance(const QColor& color) {
    const auto channel = [](float value) {
        const double v = value;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = color.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

} // namespace

double contrastRatio(const QColor& a, const QColor& b) {
    const double first = luminance(a);
    const double second = luminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

SegmentColors checkedSegmentColors(const QPalette& palette, QPalette::ColorGroup group) {
    constexpr double kSegmentContrast = 3.0;
    const QColor button = palette.color(group, QPalette::Button);
    QColor fill = palette.color(group, QPalette::Highlight);
    fill.setAlpha(255);
    // Away from the button colour: lighter on a dark one, darker on a light one.
    const bool darkButton = luminance(button) < 0.18;
    const float towards = darkButton ? 1.0F : 0.0F;
    for (int step = 0; step < 40 && contrastRatio(fill, button) < kSegmentContrast; ++step) {
        // A tenth of the way to white (or black) per step, keeping the hue.
        const auto mix = [towards](float channel) { return channel + (towards - channel) * 0.1F; };
        fill = QColor::fromRgbF(mix(fill.redF()), mix(fill.greenF()), mix(fill.blueF()));
    }
    // The palette's own text on the highlight while it reads; else white or black.
    constexpr double kTextContrast = 3.0;
    const QColor own = palette.color(group, QPalette::HighlightedText);
    if (contrastRatio(own, fill) >= kTextContrast) {
        return {fill, own};
    }
    const QColor white(Qt::white);
    const QColor black(Qt::black);
    return {fill, contrastRatio(white, fill) >= contrastRatio(black, fill) ? white : black};
}

void markAsSegment(QAbstractButton* button) {
    static const QString name = QStringLiteral("wf-segment-look");
    if (button != nullptr && button->findChild<QObject*>(name, Qt::FindDirectChildrenOnly) == nullptr) {
        (new SegmentLook(button))->setObjectName(name);
    }
}

void chainTabOrderInLayout(QWidget* container) {
    if (container == nullptr || container->layout() == nullptr) {
        return;
    }
    std::vector<QWidget*> order;
    collect(container->layout(), order);
    if (order.empty()) {
        return;
    }
    // The container is in the chain from its own creation on, before every
    // widget made inside it: the chain is hung from there. setTabOrder()
    // only links widgets that take the focus, so it does for a moment.
    const Qt::FocusPolicy policy = container->focusPolicy();
    const bool anchored = takesTab(container);
    if (!anchored) {
        container->setFocusPolicy(Qt::TabFocus);
    }
    QWidget* previous = container;
    for (QWidget* widget : order) {
        QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
    if (!anchored) {
        container->setFocusPolicy(policy);
    }
}

void installInputGuards(QApplication* app) {
    static const QString name = QStringLiteral("wf-input-guards");
    if (app == nullptr || app->findChild<QObject*>(name, Qt::FindDirectChildrenOnly) != nullptr) {
        return;
    }
    installWindowGuards(app);
    exposePopupsToAccessibility();
    auto* guard = new InputGuard(app);
    guard->setObjectName(name);
    app->installEventFilter(guard);
}

} // namespace wf
