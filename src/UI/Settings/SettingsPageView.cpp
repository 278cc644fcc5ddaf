/*
 * Builds the whole column of sections once, in the constructor, and afterwards reacts to two
 * things: a resize, which picks the side margins, and a scroll request. A request travels from
 * targetChanged or the first show through followTarget, which waits one turn of the event loop, to
 * scrollTo, which animates the scroll bar. Headers, frames and contents sit in three lists that
 * share one index, the row's position in the table.
 */
#include "UI/Settings/SettingsPageView.h"

#include "UI/Components/KeyboardFocus.h"
#include "UI/Settings/SettingsPageModel.h"
#include "UI/Settings/SettingsScrollTarget.h"

#include <QApplication>
#include <QEasingCurve>
#include <QFrame>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace wf {

namespace {

// The two side margins, in pixels, that fitMargins chooses between; the constructor starts with
// the wide one.
constexpr int wideMargin = 24;
constexpr int narrowMargin = 12;

} // namespace

SettingsPageView::SettingsPageView(SettingsPageModel& model, QWidget* parent,
                                   std::vector<SettingsSectionRow> table)
    : QWidget(parent)
    , model_(model)
    , table_(std::move(table)) {
    setObjectName(QStringLiteral("settingsPage"));
    // The page scrolls under the wheel; a combo box it passes stays as it is.
    installInputGuards(qApp);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scrollArea_ = new QScrollArea(this);
    scrollArea_->setWidgetResizable(true);
    scrollArea_->setFrameShape(QFrame::NoFrame);
    scrollArea_->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scrollArea_);

    auto* form = new QWidget(scrollArea_);
    auto* column = new QVBoxLayout(form);
    column_ = column;
    column->setContentsMargins(wideMargin, 16, wideMargin, 24);
    column->setSpacing(6);
    // Each pass appends exactly one entry to headers_, frames_ and contents_. scrollTo finds a
    // frame's header by index, so a row that skipped one of the lists would send it to the wrong
    // section.
    for (const SettingsSectionRow& row : table_) {
        auto* header = new QLabel(row.header, form);
        header->setTextFormat(Qt::PlainText);
        QFont font = header->font();
        font.setBold(true);
        header->setFont(font);
        header->setContentsMargins(4, 12, 0, 0);
        header->setAccessibleName(row.header);
        column->addWidget(header);
        headers_ << header;

        auto* frame = new QFrame(form);
        frame->setObjectName(QStringLiteral("settingsSection"));
        frame->setFrameShape(QFrame::StyledPanel);
        frame->setAccessibleName(row.header);
        if (!row.anchor.isEmpty()) {
            frame->setProperty("anchor", row.anchor);
        }
        auto* inner = new QVBoxLayout(frame);
        inner->setContentsMargins(12, 8, 12, 8);
        // A row may lack a factory, and a factory may answer null for a section without a model;
        // both end in the empty widget below, so contents_ holds no null entry.
        QWidget* content = row.factory ? row.factory(model_, frame) : nullptr;
        if (content == nullptr) {
            content = new QWidget(frame); // placeholder until the section is built
        }
        inner->addWidget(content);
        column->addWidget(frame);
        frames_ << frame;
        contents_ << content;
    }
    column->addStretch(1);
    scrollArea_->setWidget(form);

    animation_ = new QPropertyAnimation(scrollArea_->verticalScrollBar(), "value", this);
    animation_->setDuration(scrollMilliseconds);
    animation_->setEasingCurve(QEasingCurve::InOutQuad);

    if (model_.scrollTarget() != nullptr) {
        connect(model_.scrollTarget(), &SettingsScrollTarget::targetChanged, this,
                &SettingsPageView::followTarget);
    }
}

SettingsPageView::~SettingsPageView() = default;

QWidget* SettingsPageView::sectionFrame(const QString& anchor) const {
    for (QWidget* frame : frames_) {
        // The test for an empty anchor matters: a frame without the property yields an empty
        // string, so an empty anchor would otherwise match the first such frame.
        if (!anchor.isEmpty() && frame->property("anchor").toString() == anchor) {
            return frame;
        }
    }
    return nullptr;
}

void SettingsPageView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitMargins();
}

void SettingsPageView::fitMargins() {
    int widest = 0;
    for (const QWidget* frame : frames_) {
        widest = std::max(widest, frame->minimumSizeHint().width());
    }
    // The scroll bar's width is taken off whether or not the bar is showing, so its appearance
    // does not change the choice. With a widest section of 400, a room of 448 or more keeps
    // margins of 24; 447 gives 12.
    const int room = scrollArea_->width() - scrollArea_->verticalScrollBar()->sizeHint().width();
    const int side = room >= widest + 2 * wideMargin ? wideMargin : narrowMargin;
    // Margins are written only when they change, which spares a new layout pass on other resizes.
    if (column_->contentsMargins().left() != side) {
        column_->setContentsMargins(side, 16, side, 24);
    }
}

void SettingsPageView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!shownOnce_) {
        // A request that came with the switch to this page.
        shownOnce_ = true;
        followTarget();
    }
}

void SettingsPageView::followTarget() {
    if (model_.scrollTarget() == nullptr || !isVisible()) {
        return; // a page not shown yet acts on the request when it is shown
    }
    const std::optional<QString> target = model_.scrollTarget()->target();
    // Clearing the target emits targetChanged as well and comes back here without a value, which
    // ends the round.
    if (!target) {
        return;
    }
    // One turn later the layout has its geometry; the clearing is queued
    // behind the scroll.
    QPointer<SettingsPageView> self(this);
    // The anchor is captured by value, so the scroll does not depend on what the target holds by
    // then. The guarded pointer covers a page destroyed before either queued step runs.
    QTimer::singleShot(0, this, [self, anchor = *target] {
        if (!self) {
            return;
        }
        self->scrollTo(anchor);
        QTimer::singleShot(0, self, [self] {
            if (self && self->model_.scrollTarget() != nullptr) {
                self->model_.scrollTarget()->clear();
            }
        });
    });
}

void SettingsPageView::scrollTo(const QString& anchor) {
    QWidget* frame = sectionFrame(anchor);
    if (frame == nullptr) {
        return;
    }
    // The section's header is the top of the section.
    const int index = static_cast<int>(frames_.indexOf(frame));
    // The header's y is relative to the form, the same pixel scale the scroll bar's value uses.
    const int top = headers_.at(index)->y();
    QScrollBar* bar = scrollArea_->verticalScrollBar();
    // A scroll still under way is stopped first, so the new one starts from the position reached
    // so far.
    animation_->stop();
    animation_->setStartValue(bar->value());
    // A section near the end cannot reach the top of the view: with a header at 900 and a maximum
    // of 700, the animation ends at 700.
    animation_->setEndValue(std::clamp(top, bar->minimum(), bar->maximum()));
    animation_->start();
}

} // namespace wf
