/*
 * Builds the settings widget once and then keeps it in step with its model through two signals.
 * `changed` runs the cheap `refresh`, which touches only the checkbox and the notice, while
 * `statusChanged` runs `rebuildStatusRow`, which replaces the whole status row. User input goes
 * the other way, from the checkbox and the row's button straight into model slots. The widget
 * never alters its own state on a click but waits for the model's signal.
 */
#include "UI/Settings/VadModelSection.h"

#include "UI/Components/KeyboardFocus.h"
#include "UI/Components/ModelRows.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SharedControls.h"
#include "UI/Settings/SpeechEngineBannersParts.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace wf {

namespace Parts = SpeechEngineBannersParts;
using Form = VadModelSectionModel::StatusForm;

VadModelSection::VadModelSection(VadModelSectionModel& model, QWidget* parent)
    : QWidget(parent)
    , model_(model)
    , toggle_(new QCheckBox(VadModelSectionModel::toggleTitle(), this))
    , notice_(new QWidget(this))
    , statusHost_(new QVBoxLayout()) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(8);
    column->addWidget(toggle_);
    column->addWidget(
        Parts::footnoteLabel(VadModelSectionModel::explanation(), ControlColors::secondary, this));

    auto* noticeRow = new QHBoxLayout(notice_);
    noticeRow->setContentsMargins(0, 0, 0, 0);
    noticeRow->setSpacing(6);
    noticeRow->addWidget(
        makeSymbolLabel(QStringLiteral("info.circle"), ControlColors::secondary, 11, notice_));
    noticeRow->addWidget(
        Parts::footnoteLabel(VadModelSectionModel::missingModelNotice(), ControlColors::secondary, notice_),
        1);
    column->addWidget(notice_);

    // `statusHost_` is made without a parent; `addLayout` hands it to the column. It keeps the
    // row's place at the bottom while the rows themselves come and go.
    statusHost_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(statusHost_);

    connect(toggle_, &QCheckBox::toggled, &model_, &VadModelSectionModel::setVadEnabled);
    connect(&model_, &VadModelSectionModel::changed, this, &VadModelSection::refresh);
    connect(&model_, &VadModelSectionModel::statusChanged, this, &VadModelSection::rebuildStatusRow);
    // The signals report later changes only, so the first state is drawn by hand.
    rebuildStatusRow();
    refresh();
}

VadModelSection::~VadModelSection() = default;

void VadModelSection::refresh() {
    const bool vadEnabled = model_.vadEnabled();
    if (toggle_->isChecked() != vadEnabled) {
        // Blocks `toggled` so that a value coming from the model isn't sent back to it as if the
        // user had clicked.
        const QSignalBlocker blocker(toggle_);
        toggle_->setChecked(vadEnabled);
    }
    notice_->setVisible(model_.showsNotice());
}

// Replaces the row and its button, so pointers taken earlier from `statusRow()` or
// `statusButton()` must not be kept across a status change.
void VadModelSection::rebuildStatusRow() {
    if (status_ != nullptr) {
        // The rebuild can be set off by a click on the old row's own button, so the row is deleted
        // later, from the event loop, rather than under its running signal. Hiding it first keeps
        // old and new row from showing together until then.
        status_->hide();
        status_->deleteLater();
    }
    // The old button goes with its row, and the verifying form sets no new one.
    statusButton_ = nullptr;
    const VadModelDownloadController::State& state = model_.downloadState();
    form_ = model_.statusForm();
    switch (form_) {
    case Form::downloading:
        statusButton_ = Parts::smallButton(VadModelSectionModel::cancelName());
        connect(statusButton_, &QPushButton::clicked, &model_, &VadModelSectionModel::cancelDownload);
        // The progress figures are handed over when the banner is built; newer ones appear through
        // the next rebuild.
        status_ = Parts::downloadBanner(VadModelSectionModel::downloadingTitle(), state.fractionCompleted,
                                        state.bytesDownloaded, state.totalBytes, state.bytesPerSecond,
                                        statusButton_, this);
        break;
    case Form::verifying:
        status_ = Parts::verifyingBanner(VadModelSectionModel::verifyingText(), this);
        break;
    case Form::failed:
        statusButton_ = Parts::smallButton(VadModelSectionModel::retryName());
        connect(statusButton_, &QPushButton::clicked, &model_, &VadModelSectionModel::retryDownload);
        status_ = Parts::messageBanner(Palette::red, QStringLiteral("exclamationmark.triangle"), {},
                                       state.message, statusButton_, this);
        break;
    // Both resting forms share one layout and differ in symbol, text and button action.
    case Form::installed:
    case Form::notInstalled: {
        const bool installed = form_ == Form::installed;
        status_ = new QWidget(this);
        auto* row = new QHBoxLayout(status_);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        row->addWidget(makeSymbolLabel(installed ? QStringLiteral("checkmark.circle.fill")
                                                 : QStringLiteral("arrow.down.circle"),
                                       installed ? Palette::green : ControlColors::secondary, 12, status_),
                       0, Qt::AlignVCenter);
        auto* text = new QLabel(installed ? VadModelSectionModel::installedText()
                                          : VadModelSectionModel::notInstalledText(),
                                status_);
        row->addWidget(text, 1);
        statusButton_ = Parts::smallButton(
            installed ? VadModelSectionModel::removeName() : VadModelSectionModel::loadName(), status_);
        if (installed) {
            connect(statusButton_, &QPushButton::clicked, &model_, &VadModelSectionModel::removeModel);
        } else {
            // Only the loading button becomes the default; the one that deletes the model doesn't.
            statusButton_->setDefault(true);
            connect(statusButton_, &QPushButton::clicked, &model_, &VadModelSectionModel::startDownload);
        }
        row->addWidget(statusButton_);
        break;
    }
    }
    statusHost_->addWidget(status_);
    // The new row's button has to join the keyboard order, so the chain is renewed after every
    // rebuild.
    chainTabOrderInLayout(this);
}

} // namespace wf
