/*
 * Opens and closes an explanation frame under a small button and keeps one flag in step with it.
 * Clicks and outside callers both go through setShown, while a frame closed by the user reports
 * back through its closed signal. Either way shownChanged is emitted once per change. The frame
 * deletes itself on closing, and popup_ then turns null by itself.
 */
#include "UI/History/CompareInfoButton.h"

#include "UI/Components/SharedControls.h"
#include "UI/History/HistoryRowParts.h"

#include <QLabel>
#include <QVBoxLayout>

namespace wf {

CompareInfoButton::CompareInfoButton(QString tooltip, QString title, QWidget* parent)
    : QToolButton(parent)
    , tooltip_(std::move(tooltip))
    , title_(std::move(title)) {
    setAutoRaise(true);
    setFocusPolicy(Qt::StrongFocus);
    setIconSize(QSize(14, 14));
    setHistoryButtonSymbol(this, QStringLiteral("info.circle"), ControlColors::secondary);
    setToolTip(tooltip_);
    setAccessibleName(QStringLiteral("Erklärung: ") + title_);
    connect(this, &QToolButton::clicked, this, [this] { setShown(!shown_); });
}

CompareInfoButton::~CompareInfoButton() {
    // The open frame goes first, before its closing could reach this button.
    if (popup_) {
        popup_->disconnect(this);
        delete popup_.data();
    }
}

void CompareInfoButton::setShown(bool shown) {
    if (shown == shown_) {
        return;
    }
    // Set before the frame closes: the closed handler then finds the flag already false and does
    // not emit shownChanged a second time.
    shown_ = shown;
    if (shown) {
        openPopup();
    } else if (popup_) {
        popup_->close();
    }
    Q_EMIT shownChanged(shown);
}

void CompareInfoButton::openPopup() {
    auto* popup = new HistoryPopup(this, 320);
    popup->setObjectName(QStringLiteral("compareInfoPopup"));
    popup->setAttribute(Qt::WA_DeleteOnClose);
    // A click on this button closes the frame without opening it again.
    popup->setAttribute(Qt::WA_NoMouseReplay);
    auto* column = new QVBoxLayout(popup);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    column->addWidget(makeHistoryLabel(title_, ControlColors::primary, 0.92, true, popup));
    QLabel* text = makeHistoryLabel(tooltip_, ControlColors::primary, 0.85, false, popup);
    text->setWordWrap(true);
    // Reachable by keyboard, so a screen reader reads the explanation.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setFocusPolicy(Qt::StrongFocus);
    text->setAccessibleName(title_);
    column->addWidget(text);
    connect(popup, &HistoryPopup::closed, this, [this, popup] {
        // Reacts only to the current frame, so a late signal from an earlier one cannot reset the
        // flag of its successor.
        if (popup_ == popup && shown_) {
            shown_ = false;
            Q_EMIT shownChanged(false);
        }
    });
    popup_ = popup;
    popup->showBelowAnchor();
}

} // namespace wf
