#include "UI/Settings/ApplicationSectionView.h"

#include "Diagnostics/AppVersion.h"
#include "Logging/AppLog.h"
#include "Settings/AppSettings.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Settings/SettingsPorts.h"
#include "UI/Settings/SettingsTexts.h"
#include "UI/Settings/SettingsWidgets.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace wf {

namespace {

const QString autostartExplanation =
    QStringLiteral("Wortfunk startet automatisch beim Anmelden. In den Autostart-Einstellungen deiner "
                   "Arbeitsumgebung kannst du das jederzeit widerrufen.");

QLabel* valueLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

ApplicationSectionView::ApplicationSectionView(Input input, QWidget* parent)
    : QWidget(parent)
    , settings_(input.settings)
    , updates_(input.updates)
    , autostart_(std::move(input.autostart))
    , relaunch_(std::move(input.relaunch)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(8);

    auto* facts = new QFormLayout;
    facts->addRow(QStringLiteral("Version"), valueLabel(AppVersion::display(), this));
    engine_ = valueLabel(STTEngineSummary::description(settings_.stt().backend), this);
    facts->addRow(QStringLiteral("Transkriptions-Engine"), engine_);
    facts->addRow(QStringLiteral("Sprache"), valueLabel(QStringLiteral("Deutsch"), this));
    column->addLayout(facts);

    // The update card.
    auto* card = new QWidget;
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(0, 0, 0, 0);
    cardColumn->setSpacing(6);
    cardColumn->addWidget(SettingsWidgets::headline(QStringLiteral("Softwareupdates"), card));
    cardColumn->addWidget(
        SettingsWidgets::footnote(QStringLiteral("Installierte Version: ") + AppVersion::display(), card));
    lastCheck_ = SettingsWidgets::footnote({}, card);
    cardColumn->addWidget(lastCheck_);

    auto* found = new QWidget;
    auto* foundColumn = new QVBoxLayout(found);
    foundColumn->setContentsMargins(0, 0, 0, 0);
    foundColumn->setSpacing(2);
    foundColumn->addWidget(SettingsWidgets::headline(QStringLiteral("Update verfügbar"), found));
    foundText_ = SettingsWidgets::footnote({}, found);
    foundColumn->addWidget(foundText_);
    install_ = new QPushButton(QStringLiteral("Installieren …"));
    foundCard_ =
        new SettingsBannerShell(Palette::green, QStringLiteral("arrow.up.circle"), found, install_, card);
    cardColumn->addWidget(foundCard_);

    autoCheck_ = SettingsWidgets::toggle(QStringLiteral("Automatisch nach Updates suchen"), card);
    cardColumn->addWidget(autoCheck_);
    autoInstall_ =
        SettingsWidgets::toggle(QStringLiteral("Gefundene Updates automatisch installieren"), card);
    auto* indented = new QHBoxLayout;
    indented->setContentsMargins(18, 0, 0, 0);
    indented->addWidget(autoInstall_);
    cardColumn->addLayout(indented);
    column->addWidget(
        new SettingsBannerShell(Palette::blue, QStringLiteral("arrow.down.circle"), card, nullptr, this));

    auto* checkRow = new QHBoxLayout;
    checkRow->addStretch(1);
    checkNow_ = new QPushButton(QStringLiteral("Nach Updates suchen …"), this);
    checkRow->addWidget(checkNow_);
    column->addLayout(checkRow);

    autostartSwitch_ = SettingsWidgets::toggle(QStringLiteral("Bei Systemstart starten"), this);
    autostartSwitch_->setChecked(autostart_.isEnabled());
    column->addWidget(autostartSwitch_);
    autostartNote_ = SettingsWidgets::footnote(autostartExplanation, this);
    column->addWidget(autostartNote_);

    auto* relaunchRow = new QHBoxLayout;
    relaunchRow->addStretch(1);
    relaunchButton_ = new QPushButton(QStringLiteral("Wortfunk neu starten"), this);
    relaunchRow->addWidget(relaunchButton_);
    column->addLayout(relaunchRow);

    // Without an update source there is nothing to check, now or on a schedule.
    for (QWidget* control : std::initializer_list<QWidget*>{autoCheck_, checkNow_, install_}) {
        control->setEnabled(canCheck());
    }
    readUpdateSettings();
    refreshFoundUpdate();

    connect(&settings_, &AppSettings::sttChanged, this,
            [this] { engine_->setText(STTEngineSummary::description(settings_.stt().backend)); });
    connect(autoCheck_, &QCheckBox::toggled, this, [this](bool on) {
        autoInstall_->setEnabled(on && canCheck());
        if (updates_) {
            updates_->setAutomaticallyChecksForUpdates(on);
        }
    });
    connect(autoInstall_, &QCheckBox::toggled, this, [this](bool on) {
        if (updates_) {
            updates_->setAutomaticallyDownloadsUpdates(on);
        }
    });
    connect(install_, &QPushButton::clicked, this, [this] {
        if (updates_) {
            updates_->checkForUpdates();
        }
    });
    connect(checkNow_, &QPushButton::clicked, this, [this] {
        if (canCheck()) {
            updates_->checkForUpdates();
            lastCheck_->setText(SettingsTexts::lastUpdateCheck(updates_->lastUpdateCheckDate()));
        }
    });
    if (updates_) {
        connect(updates_, &SettingsUpdatePort::availabilityChanged, this,
                &ApplicationSectionView::refreshFoundUpdate);
    }
    connect(autostartSwitch_, &QCheckBox::toggled, this, &ApplicationSectionView::applyAutostart);
    connect(relaunchButton_, &QPushButton::clicked, this, [this] {
        if (relaunch_) {
            relaunch_();
        }
    });
}

void ApplicationSectionView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    readUpdateSettings(); // changes made in the update dialogs show up
}

void ApplicationSectionView::readUpdateSettings() {
    const bool autoCheck = updates_ ? updates_->automaticallyChecksForUpdates() : false;
    autoCheck_->setChecked(autoCheck);
    autoInstall_->setChecked(updates_ ? updates_->automaticallyDownloadsUpdates() : false);
    autoInstall_->setEnabled(autoCheck && canCheck());
    lastCheck_->setText(
        updates_ && !updates_->hasUpdateSource()
            ? SettingsTexts::noUpdateSource()
            : SettingsTexts::lastUpdateCheck(updates_ ? updates_->lastUpdateCheckDate() : std::nullopt));
}

bool ApplicationSectionView::canCheck() const {
    return updates_ && updates_->hasUpdateSource();
}

void ApplicationSectionView::refreshFoundUpdate() {
    const auto found = updates_ ? updates_->availableUpdate() : std::nullopt;
    foundCard_->setVisible(found.has_value());
    foundText_->setText(found ? SettingsTexts::updateReady(found->displayVersion) : QString());
}

void ApplicationSectionView::applyAutostart(bool enabled) {
    const auto applied = autostart_.apply(enabled);
    if (applied) {
        autostartNote_->setText(autostartExplanation);
        SettingsWidgets::setColor(autostartNote_, ControlColors::secondary);
        return;
    }
    AppLog::emit(AppLog::Category::settings, AppLog::Level::error,
                 QStringLiteral("autostart toggle failed: ") + applied.error());
    autostartNote_->setText(SettingsTexts::autostartFailed(applied.error()));
    SettingsWidgets::setColor(autostartNote_, ControlColors::orange);
}

} // namespace wf
