#include "UI/Settings/LiveStreamingSection.h"

#include "Settings/AppSettings.h"
#include "Transcription/AppleSpeechAnalyzerEngine.h"
#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SharedControls.h"
#include "UI/Settings/LiveStreamingSectionModel.h"
#include "UI/Settings/SpeechEngineBannersParts.h"
#include "UI/Settings/SpeechEngineSectionAppleAsset.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace wf {

namespace Model = LiveStreamingSectionModel;
namespace Parts = SpeechEngineBannersParts;

namespace {

// Title and subtitle on the left, the switch without a visible label on the right.
QCheckBox* switchRow(QVBoxLayout* column, const QString& title, const QString& subtitle, QWidget* parent) {
    auto* row = new QHBoxLayout();
    row->setSpacing(4);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* heading = new QLabel(title, parent);
    heading->setWordWrap(true);
    texts->addWidget(heading);
    texts->addWidget(Parts::footnoteLabel(subtitle, ControlColors::secondary, parent));
    row->addLayout(texts, 1);
    auto* toggle = new QCheckBox(parent);
    toggle->setAccessibleName(title);
    toggle->setAccessibleDescription(subtitle);
    row->addWidget(toggle, 0, Qt::AlignTop);
    column->addLayout(row);
    return toggle;
}

} // namespace

LiveStreamingSection::LiveStreamingSection(AppSettings& appSettings,
                                           std::shared_ptr<StreamingCapableEngine> engine, QWidget* parent)
    : QWidget(parent)
    , appSettings_(appSettings)
    , asset_(new SpeechEngineSectionAppleAsset(
          engine ? std::move(engine) : std::make_shared<AppleSpeechAnalyzerEngine>(QStringLiteral("de-DE")),
          this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(8);
    column->addWidget(Parts::footnoteLabel(Model::intro(), ControlColors::secondary, this));
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);
    pill_ = switchRow(column, Model::pillTitle(), Model::pillSubtitle(), this);
    egress_ = switchRow(column, Model::egressTitle(), Model::egressSubtitle(), this);

    auto* capabilityRow = new QHBoxLayout();
    capabilityRow->setSpacing(6);
    capabilitySymbol_ = new QLabel(this);
    capabilityText_ = Parts::footnoteLabel({}, ControlColors::secondary, this);
    capabilityRow->addWidget(capabilitySymbol_, 0, Qt::AlignTop);
    capabilityRow->addWidget(capabilityText_, 1);
    column->addLayout(capabilityRow);

    installRow_ = new QWidget(this);
    auto* installLayout = new QHBoxLayout(installRow_);
    installLayout->setContentsMargins(0, 0, 0, 0);
    installLayout->setSpacing(4);
    install_ = new QPushButton(QStringLiteral("Sprachmodell laden"), installRow_);
    busy_ = Parts::busyIndicator(installRow_);
    installLayout->addWidget(install_);
    installLayout->addWidget(busy_, 0, Qt::AlignVCenter);
    installLayout->addStretch(1);
    column->addWidget(installRow_);
    error_ = Parts::footnoteLabel({}, ControlColors::orange, this);
    column->addWidget(error_);

    // The switches write their flag only when the user changes them.
    connect(pill_, &QCheckBox::clicked, this, [this](bool on) {
        LiveStreamingSettings group = appSettings_.liveStreaming();
        group.pillEnabled = on;
        appSettings_.setLiveStreaming(group);
    });
    connect(egress_, &QCheckBox::clicked, this, [this](bool on) {
        LiveStreamingSettings group = appSettings_.liveStreaming();
        group.egressEnabled = on;
        appSettings_.setLiveStreaming(group);
    });
    connect(install_, &QPushButton::clicked, asset_, &SpeechEngineSectionAppleAsset::install);
    connect(asset_, &SpeechEngineSectionAppleAsset::changed, this, &LiveStreamingSection::refresh);
    connect(&appSettings_, &AppSettings::liveStreamingChanged, this, &LiveStreamingSection::refresh);
    refresh();
}

LiveStreamingSection::~LiveStreamingSection() = default;

void LiveStreamingSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    asset_->probe();
}

void LiveStreamingSection::refresh() {
    const LiveStreamingSettings& stored = appSettings_.liveStreaming();
    // Without a streaming engine on this system there is no live preview:
    // the switches show off (the stored flags stay as they are).
    const bool exists = asset_->exists();
    pill_->setChecked(exists && stored.pillEnabled);
    egress_->setChecked(exists && stored.egressEnabled);
    const bool enabled = exists && Model::switchesEnabled(asset_->available());
    pill_->setEnabled(enabled);
    egress_->setEnabled(enabled);

    const Model::Capability capability = Model::capability(asset_->available(), exists);
    if (capability.symbol != shownSymbol_) {
        shownSymbol_ = capability.symbol;
        const bool ready = asset_->available() == true;
        capabilitySymbol_->setPixmap(tintedSymbol(capability.symbol,
                                                  toQColor(ready || capability.offersInstall
                                                               ? ControlColors::secondary
                                                               : ControlColors::secondary.withOpacity(0.6),
                                                           palette()),
                                                  16));
        capabilitySymbol_->setObjectName(QStringLiteral("symbol:") + capability.symbol);
    }
    capabilityText_->setText(capability.text);
    installRow_->setVisible(capability.offersInstall);
    install_->setEnabled(!asset_->installing());
    busy_->setVisible(asset_->installing());
    error_->setText(asset_->installError().value_or(QString()));
    error_->setVisible(asset_->installError().has_value() && capability.offersInstall);
}

} // namespace wf
