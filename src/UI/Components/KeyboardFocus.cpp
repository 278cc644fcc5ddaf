#include "UI/Components/KeyboardFocus.h"

#include "UI/Components/AccessibleWindows.h"
#include "UI/Components/PaletteColors.h"
#include "UI/Components/WindowActivation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleOption>
#include <QToolButton>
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
        if (auto* button = qobject_cast<QToolButton*>(watched)) {
            return returnPresses(button, event, true);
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
        case QEvent::KeyPress:
            return returnPresses(button, event, !button->autoDefault());
        default:
            break;
        }
        return false;
    }

    // Return and Enter press a focused button as Space does, outside dialogs
    // too; `own` is false where the button handles them itself.
    static bool returnPresses(QAbstractButton* button, QEvent* event, bool own) {
        if (event->type() != QEvent::KeyPress || !own || !button->isEnabled()) {
            return false;
        }
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter) {
            return false;
        }
        button->click();
        return true;
    }
};

// Draws a segment's panel itself, in the colours taken from the
// application's palette at the moment of painting: the others in the plain
// button colour, the checked one in the fill chosen for contrast. Styles
// shade a button from its palette their own way (lightened, desaturated, a
// gradient), which can leave the checked segment barely apart from the
// others; and a palette the widget kept from before a switch of the
// desktop's palette cannot leave it in the old colours.
class SegmentStyle final : public QProxyStyle {
public:
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        if (element != CE_PushButton || button == nullptr || widget == nullptr) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        QStyleOptionButton look(*button);
        const QPalette base = QApplication::palette(widget);
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            if (button->state & State_On) {
                const SegmentColors colors = checkedSegmentColors(base, group);
                look.palette.setColor(group, QPalette::Button, colors.fill);
                look.palette.setColor(group, QPalette::ButtonText, colors.text);
            } else {
                look.palette.setColor(group, QPalette::Button, base.color(group, QPalette::Button));
                look.palette.setColor(group, QPalette::ButtonText, base.color(group, QPalette::ButtonText));
            }
        }
        QProxyStyle::drawControl(element, &look, painter, widget);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element != PE_PanelButtonCommand ||
            qstyleoption_cast<const QStyleOptionButton*>(option) == nullptr) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        const QColor fill = option->palette.color(QPalette::Button);
        const QColor edge = fill.lightness() > 128 ? fill.darker(125) : fill.lighter(135);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setPen(edge);
        painter->setBrush(fill);
        constexpr qreal radius = 3.0;
        painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
        painter->restore();
    }
};

// Keeps a segment's colours in step with its state and the palette; with
// `always`, a button drawn in the checked colours whatever its state.
class SegmentLook final : public QObject {
public:
    explicit SegmentLook(QAbstractButton* button, bool always = false)
        : QObject(button)
        , button_(button)
        , always_(always) {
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
        if (always_ || button_->isChecked()) {
            // Disabled too: a locked group still shows which choice holds.
            for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
                const SegmentColors colors = checkedSegmentColors(base, group);
                look.setColor(group, QPalette::Button, colors.fill);
                look.setColor(group, QPalette::ButtonText, colors.text);
            }
        }
        button_->setPalette(look);
        applying_ = false;
    }

    QAbstractButton* button_;
    bool always_;
    bool applying_ = false;
};

// Draws a default button without the style's default-button frame, which
// in the usual styles is the focus frame's colour: a default button that is
// not focused must not look focused.
class DefaultActionStyle final : public QProxyStyle {
public:
    // The application's style, whichever it is when drawing.
    DefaultActionStyle() = default;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
            QStyleOptionButton plain(*button);
            plain.features.setFlag(QStyleOptionButton::DefaultButton, false);
            QProxyStyle::drawPrimitive(element, &plain, painter, widget);
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
            QStyleOptionButton plain(*button);
            plain.features.setFlag(QStyleOptionButton::DefaultButton, false);
            QProxyStyle::drawControl(element, &plain, painter, widget);
            return;
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

} // namespace

SegmentColors checkedSegmentColors(const QPalette& palette, QPalette::ColorGroup group) {
    constexpr double kSegmentContrast = 3.0;
    const QColor button = palette.color(group, QPalette::Button);
    // Away from the button colour: lighter on a dark one, darker on a light one.
    const QColor fill = readableOn(palette.color(group, QPalette::Highlight), button, kSegmentContrast);
    // The palette's own text on the highlight while it reads as body text
    // must (4.5:1); else white or black, the better of which always does.
    constexpr double kTextContrast = 4.5;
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
        auto* style = new SegmentStyle;
        style->setParent(button);
        button->setStyle(style);
        (new SegmentLook(button))->setObjectName(name);
    }
}

void markAsDefaultAction(QPushButton* button) {
    static const QString name = QStringLiteral("wf-default-action-look");
    if (button == nullptr || button->findChild<QObject*>(name, Qt::FindDirectChildrenOnly) != nullptr) {
        return;
    }
    button->setDefault(true);
    auto* style = new DefaultActionStyle;
    style->setParent(button);
    button->setStyle(style);
    (new SegmentLook(button, true))->setObjectName(name);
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
