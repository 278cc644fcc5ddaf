/*
 * Lays out the two streaming switches, the capability line and the installation row, and keeps
 * them in step with the model. Data runs in a circle: clicks call the model's setters, the model
 * emits changed(), and refresh() reads every shown value again. Showing the section asks the model
 * to probe the engine, and a result reaches the widgets by the same changed() signal. The view
 * keeps no state of its own except the name of the symbol it drew last.
 */
#include "UI/Settings/LiveStreamingSection.h"

#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SharedControls.h"
#include "UI/Settings/LiveStreamingSectionModel.h"
#include "UI/Settings/SpeechEngineBannersParts.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace wf {

using Model = LiveStreamingSectionModel;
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
    // The stretch of 1 gives the texts all spare width, which pushes the switch to the right edge.
    row->addLayout(texts, 1);
    auto* toggle = new QCheckBox(parent);
    // The box carries no text, so a screen reader would find no name for it without these two
    // lines.
    toggle->setAccessibleName(title);
    toggle->setAccessibleDescription(subtitle);
    row->addWidget(toggle, 0, Qt::AlignTop);
    column->addLayout(row);
    return toggle;
}

} // namespace

LiveStreamingSection::LiveStreamingSection(LiveStreamingSectionModel& model, QWidget* parent)
    : QWidget(parent)
    , model_(model) {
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

    // The button and the busy indicator share a parent widget so that both disappear together when
    // no installation is offered.
    installRow_ = new QWidget(this);
    auto* installLayout = new QHBoxLayout(installRow_);
    installLayout->setContentsMargins(0, 0, 0, 0);
    installLayout->setSpacing(4);
    install_ = new QPushButton(Model::installTitle(), installRow_);
    busy_ = Parts::busyIndicator(installRow_);
    installLayout->addWidget(install_);
    installLayout->addWidget(busy_, 0, Qt::AlignVCenter);
    installLayout->addStretch(1);
    column->addWidget(installRow_);
    error_ = Parts::footnoteLabel({}, ControlColors::orange, this);
    column->addWidget(error_);

    // The switches write their flag only when the user changes them.
    connect(pill_, &QCheckBox::clicked, &model_, &LiveStreamingSectionModel::setPill);
    connect(egress_, &QCheckBox::clicked, &model_, &LiveStreamingSectionModel::setEgress);
    connect(install_, &QPushButton::clicked, &model_, &LiveStreamingSectionModel::install);
    connect(&model_, &LiveStreamingSectionModel::changed, this, &LiveStreamingSection::refresh);
    // The signal reports later changes only, so the first state has to be read here.
    refresh();
}

LiveStreamingSection::~LiveStreamingSection() = default;

SpeechEngineSectionAppleAsset& LiveStreamingSection::asset() {
    return model_.asset();
}

// The probe is tied to being shown, not to construction, so building the section alone does not
// start one from here.
void LiveStreamingSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_.probe();
}

// setChecked() does not emit clicked(), so nothing flows back into the settings from here. This
// matters when no engine exists: with a stored flag of true, pillShown() returns false and the box
// is unchecked, yet the stored true has to survive.
void LiveStreamingSection::refresh() {
    pill_->setChecked(model_.pillShown());
    egress_->setChecked(model_.egressShown());
    pill_->setEnabled(model_.switchesEditable());
    egress_->setEnabled(model_.switchesEditable());

    const Model::Capability capability = model_.capability();
    // changed() also fires when just a switch was flipped, so the pixmap is rendered again only if
    // the symbol's name differs from the one drawn last.
    if (capability.symbol != shownSymbol_) {
        shownSymbol_ = capability.symbol;
        const bool ready = model_.engineReady();
        // While the probe's answer is pending, ready and offersInstall are both false, so the
        // hourglass gets the fainter colour at 0.6 opacity. An engine that is ready or can be
        // installed gets the full secondary colour.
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
    // Disabled during a running installation, so a second click cannot ask for another one.
    install_->setEnabled(!model_.installing());
    busy_->setVisible(model_.installing());
    error_->setText(model_.installError());
    error_->setVisible(model_.installErrorShown());
}

} // namespace wf
