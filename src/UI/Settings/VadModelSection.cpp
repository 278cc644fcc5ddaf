#include "UI/Settings/VadModelSection.h"

#include "Models/ModelInventoryStore.h"
#include "Settings/AppSettings.h"
#include "Settings/Setting.h"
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

VadModelSection::VadModelSection(AppSettings& appSettings, ModelInventoryStore& modelInventoryStore,
                                 const QString& modelsDir,
                                 VadModelDownloadController::CoordinatorFactory coordinatorFactory,
                                 QWidget* parent)
    : QWidget(parent)
    , appSettings_(appSettings)
    , inventory_(modelInventoryStore)
    , modelFolder_(VadModelSectionModel::modelFolder(modelsDir))
    , controller_(coordinatorFactory
                      ? std::move(coordinatorFactory)
                      : VadModelDownloadController::sileroFactory(modelFolder_, &modelInventoryStore))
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

    statusHost_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(statusHost_);

    connect(toggle_, &QCheckBox::toggled, this, [this](bool on) {
        const Setting<bool> vad(appSettings_, u"vadEnabled");
        if (vad.get() != on) {
            vad.set(on);
        }
    });
    connect(&appSettings_, &AppSettings::audioInjectChanged, this, &VadModelSection::refresh);
    connect(&inventory_, &ModelInventoryStore::inventoryChanged, this, &VadModelSection::refresh);
    connect(&controller_, &VadModelDownloadController::stateChanged, this, &VadModelSection::refresh);
    shownState_ = controller_.state();
    shownVerified_ = isVerified();
    rebuildStatusRow();
    refresh();
}

VadModelSection::~VadModelSection() = default;

bool VadModelSection::isVerified() const {
    return inventory_.inventory().vad.verified;
}

void VadModelSection::refresh() {
    const bool vadEnabled = appSettings_.audioInject().vadEnabled;
    if (toggle_->isChecked() != vadEnabled) {
        const QSignalBlocker blocker(toggle_);
        toggle_->setChecked(vadEnabled);
    }
    notice_->setVisible(VadModelSectionModel::showsNotice(vadEnabled, isVerified(), controller_.isActive()));
    if (controller_.state() != shownState_ || isVerified() != shownVerified_) {
        shownState_ = controller_.state();
        shownVerified_ = isVerified();
        rebuildStatusRow();
    }
}

void VadModelSection::rebuildStatusRow() {
    if (status_ != nullptr) {
        status_->hide();
        status_->deleteLater();
    }
    statusButton_ = nullptr;
    const VadModelDownloadController::State& state = controller_.state();
    form_ = VadModelSectionModel::statusForm(state.kind, isVerified());
    switch (form_) {
    case Form::downloading:
        statusButton_ = Parts::smallButton(QStringLiteral("Abbrechen"));
        connect(statusButton_, &QPushButton::clicked, &controller_, &VadModelDownloadController::cancel);
        status_ = Parts::downloadBanner(VadModelSectionModel::downloadingTitle(), state.fractionCompleted,
                                        state.bytesDownloaded, state.totalBytes, state.bytesPerSecond,
                                        statusButton_, this);
        break;
    case Form::verifying:
        status_ = Parts::verifyingBanner(VadModelSectionModel::verifyingText(), this);
        break;
    case Form::failed:
        statusButton_ = Parts::smallButton(QStringLiteral("Erneut"));
        connect(statusButton_, &QPushButton::clicked, &controller_, &VadModelDownloadController::retry);
        status_ = Parts::messageBanner(Palette::red, QStringLiteral("exclamationmark.triangle"), {},
                                       state.message, statusButton_, this);
        break;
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
        statusButton_ =
            Parts::smallButton(installed ? QStringLiteral("Entfernen") : QStringLiteral("Laden"), status_);
        if (installed) {
            connect(statusButton_, &QPushButton::clicked, this,
                    [this] { VadModelSectionModel::removeModel(modelFolder_, inventory_); });
        } else {
            statusButton_->setDefault(true);
            connect(statusButton_, &QPushButton::clicked, &controller_,
                    &VadModelDownloadController::startDownload);
        }
        row->addWidget(statusButton_);
        break;
    }
    }
    statusHost_->addWidget(status_);
    chainTabOrderInLayout(this);
}

} // namespace wf
