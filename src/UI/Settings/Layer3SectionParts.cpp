/*
 * Provides the small widgets the section's blocks are built from, and the overlay object that
 * shows a help popup or a confirm dialog. The builders create widgets under a given parent and
 * leave connecting them to the caller. The overlays keep at most one popup and one dialog, each
 * deleting itself on close, and track them through pointers that turn null when the widget goes.
 */
#include "UI/Settings/Layer3SectionParts.h"

#include "UI/Components/KeyboardFocus.h"
#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SharedControls.h"
#include "UI/Settings/SpeechEngineBannersParts.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace wf {

namespace Parts = SpeechEngineBannersParts;

namespace Layer3Widgets {

// The parent must not be null, as its palette colours the icon. The tint is fixed at creation, so
// a later palette change does not reach an existing button. With no text on the button, the help
// text doubles as its accessible name.
QToolButton* symbolButton(const QString& symbol, const QString& help, const PaletteColor& color,
                          QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setObjectName(QStringLiteral("action:") + symbol);
    button->setIcon(QIcon(tintedSymbol(symbol, toQColor(color, parent->palette()), 32)));
    button->setToolTip(help);
    button->setAccessibleName(help);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

QLabel* semibold(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

// Appends the block to the column and returns the box unchecked and unconnected. The title is a
// separate label, so the box carries title and description for screen readers itself.
QCheckBox* switchBlock(QVBoxLayout* column, const QString& title, const QString& description,
                       QWidget* parent) {
    auto* line = new QHBoxLayout();
    line->setSpacing(4);
    line->addWidget(semibold(title, parent), 1);
    auto* toggle = new QCheckBox(parent);
    toggle->setAccessibleName(title);
    toggle->setAccessibleDescription(description);
    // Top alignment keeps the box beside the first line when the title wraps.
    line->addWidget(toggle, 0, Qt::AlignTop);
    column->addSpacing(8);
    column->addLayout(line);
    column->addWidget(Parts::footnoteLabel(description, ControlColors::secondary, parent));
    return toggle;
}

// Setting the state with signals blocked keeps a refresh from the model from coming back as a
// user's change and being written again.
void checkSilently(QAbstractButton* button, bool on) {
    const QSignalBlocker block(button);
    button->setChecked(on);
}

SegmentedChoice::SegmentedChoice(const QStringList& labels, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("segmented"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (int i = 0; i < labels.size(); ++i) {
        auto* button = new QPushButton(labels[i], this);
        button->setCheckable(true);
        markAsSegment(button);
        button->setAccessibleName(labels[i]);
        // A click toggles a checkable button, so clicking the segment already chosen would uncheck
        // it. setCurrent() puts that right before onPick runs, which also happens for such a
        // repeated click.
        connect(button, &QPushButton::clicked, this, [this, i] {
            setCurrent(i);
            if (onPick) {
                onPick(i);
            }
        });
        row->addWidget(button);
        buttons_.append(button);
    }
    row->addStretch(1);
}

// Checks the segment with this id and unchecks the others: id 1 of three gives off, on, off. An id
// that matches none, such as -1, leaves all unchecked.
void SegmentedChoice::setCurrent(int id) {
    for (int i = 0; i < buttons_.size(); ++i) {
        const QSignalBlocker block(buttons_[i]);
        buttons_[i]->setChecked(i == id);
    }
}

} // namespace Layer3Widgets

// Either pointer may already be null because its widget closed and deleted itself; deleting null
// does nothing.
Layer3Overlays::~Layer3Overlays() {
    delete dialog_.data();
    delete popup_.data();
}

QWidget* Layer3Overlays::popup() const {
    return popup_;
}

void Layer3Overlays::showHelp(QToolButton* anchor, const Layer3SectionTexts::HelpPopup& help) {
    if (popup_) {
        // Has to be read before the popup is deleted. Asking again from the same anchor just
        // closes the popup, while another anchor replaces it with its own.
        const bool same = popup_->property("anchor").value<QObject*>() == anchor;
        popup_->close();
        // Closing merely schedules the deletion; deleting here removes the old popup at once and
        // clears popup_.
        delete popup_.data();
        if (same) {
            return;
        }
    }
    auto* frame = new QFrame(owner_, Qt::Popup);
    frame->setProperty("anchor", QVariant::fromValue<QObject*>(anchor));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setAttribute(Qt::WA_DeleteOnClose);
    frame->setFixedWidth(help.width);
    frame->setAccessibleName(help.headline);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    column->addWidget(Layer3Widgets::semibold(help.headline, frame));
    column->addWidget(Parts::captionLabel(help.intro, frame));
    for (const QString& bullet : help.bullets) {
        column->addWidget(Parts::captionLabel(QStringLiteral("• ") + bullet, frame));
    }
    if (!help.subheading.isEmpty()) {
        auto* divider = new QFrame(frame);
        divider->setFrameShape(QFrame::HLine);
        column->addWidget(divider);
        column->addWidget(Parts::captionLabel(help.subheading, frame, true));
    }
    for (const QString& bullet : help.moreBullets) {
        column->addWidget(Parts::captionLabel(QStringLiteral("• ") + bullet, frame));
    }
    column->addWidget(Parts::footnoteLabel(help.footer, ControlColors::secondary, frame));
    frame->adjustSize();
    // Places the popup's top left corner at the anchor's top right: an anchor 24 wide at screen
    // position (100, 200) puts it at (124, 200).
    frame->move(anchor->mapToGlobal(QPoint(anchor->width(), 0)));
    popup_ = frame;
    frame->show();
}

// While a dialog is open a further request is dropped, together with its onConfirm.
void Layer3Overlays::confirm(const QString& title, const QString& message, const QString& confirmText,
                             QMessageBox::ButtonRole role, const std::function<void()>& onConfirm) {
    if (dialog_) {
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Question, title, title, QMessageBox::NoButton, owner_);
    box->setInformativeText(message);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* confirmButton = box->addButton(confirmText, role);
    QPushButton* cancel = box->addButton(Layer3SectionTexts::cancelButton(), QMessageBox::RejectRole);
    // Cancel is both the default and the escape button, so neither Enter on opening nor Esc
    // confirms.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // onConfirm is captured by copy because open() returns at once and the caller's reference may
    // be gone when the box finishes.
    QObject::connect(box, &QMessageBox::finished, owner_, [box, confirmButton, onConfirm] {
        if (box->clickedButton() == confirmButton) {
            onConfirm();
        }
    });
    dialog_ = box;
    box->open();
}

} // namespace wf
