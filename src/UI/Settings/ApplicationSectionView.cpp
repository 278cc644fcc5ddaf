/*
 * Builds the "App" section once and then keeps it in step with its model. User actions go from the
 * controls to the model; the model's signals lead back to small refresh methods that read the
 * getters again. The update settings have no such signal and are read anew each time the section
 * is shown. The controls get their first values before they are connected, so that loading does
 * not count as a user's change. The model is held by reference and must outlive the view.
 */
#include "UI/Settings/ApplicationSectionView.h"

#include "UI/Components/SharedControlWidgets.h"
#include "UI/Settings/ApplicationSectionModel.h"
#include "UI/Settings/SettingsWidgets.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace wf {

namespace {

// Plain text keeps markup characters in a value literal, and mouse selection lets the user copy
// it, for example the version for a report.
QLabel* valueLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    return label;
}

} // namespace

ApplicationSectionView::ApplicationSectionView(ApplicationSectionModel& model, QWidget* parent)
    : QWidget(parent)
    , model_(model) {
    using Model = ApplicationSectionModel;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(8);

    auto* facts = new QFormLayout;
    // A value below its caption where the two do not fit side by side.
    facts->setRowWrapPolicy(QFormLayout::WrapLongRows);
    facts->addRow(QStringLiteral("Version"), valueLabel(Model::version(), this));
    // Kept as a member, unlike the version and language labels, because the engine can change
    // while the section is open.
    engine_ = valueLabel(model_.engineText(), this);
    facts->addRow(Model::engineTitle(), engine_);
    facts->addRow(Model::languageTitle(), valueLabel(Model::language(), this));
    column->addLayout(facts);

    // The update card.
    auto* card = new QWidget;
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(0, 0, 0, 0);
    cardColumn->setSpacing(6);
    cardColumn->addWidget(SettingsWidgets::headline(Model::updatesTitle(), card));
    cardColumn->addWidget(SettingsWidgets::footnote(Model::installedVersion(), card));
    // Stays empty until readUpdateSettings() fills it at the end of the constructor.
    lastCheck_ = SettingsWidgets::footnote({}, card);
    cardColumn->addWidget(lastCheck_);

    auto* found = new QWidget;
    auto* foundColumn = new QVBoxLayout(found);
    foundColumn->setContentsMargins(0, 0, 0, 0);
    foundColumn->setSpacing(2);
    foundColumn->addWidget(SettingsWidgets::headline(Model::foundUpdateTitle(), found));
    foundText_ = SettingsWidgets::footnote({}, found);
    foundColumn->addWidget(foundText_);
    install_ = new QPushButton(Model::installName());
    foundCard_ =
        new SettingsBannerShell(Palette::green, QStringLiteral("arrow.up.circle"), found, install_, card);
    cardColumn->addWidget(foundCard_);

    autoCheck_ = SettingsWidgets::toggle(Model::automaticChecksTitle(), card);
    cardColumn->addWidget(autoCheck_);
    autoInstall_ = SettingsWidgets::toggle(Model::automaticInstallTitle(), card);
    auto* indented = new QHBoxLayout;
    // The indent shows that automatic installing depends on the toggle above it.
    indented->setContentsMargins(18, 0, 0, 0);
    indented->addWidget(autoInstall_);
    cardColumn->addLayout(indented);
    column->addWidget(
        new SettingsBannerShell(Palette::blue, QStringLiteral("arrow.down.circle"), card, nullptr, this));

    auto* checkRow = new QHBoxLayout;
    checkRow->addStretch(1);
    checkNow_ = new QPushButton(Model::checkNowName(), this);
    checkRow->addWidget(checkNow_);
    column->addLayout(checkRow);

    autostartSwitch_ = SettingsWidgets::toggle(Model::autostartTitle(), this);
    // Set before toggled is connected below; otherwise an entry that is already on would be
    // written again each time the section is built.
    autostartSwitch_->setChecked(model_.autostartEnabled());
    column->addWidget(autostartSwitch_);
    autostartNote_ = SettingsWidgets::footnote(model_.autostartNote(), this);
    column->addWidget(autostartNote_);

    auto* relaunchRow = new QHBoxLayout;
    relaunchRow->addStretch(1);
    relaunchButton_ = new QPushButton(Model::relaunchName(), this);
    relaunchRow->addWidget(relaunchButton_);
    column->addLayout(relaunchRow);

    // Without an update source there is nothing to check, now or on a schedule.
    for (QWidget* control : std::initializer_list<QWidget*>{autoCheck_, checkNow_, install_}) {
        control->setEnabled(model_.canCheck());
    }
    // Both calls need the finished widgets and come before the connections, so the values read
    // from the port are not sent back to it.
    readUpdateSettings();
    refreshFoundUpdate();

    connect(&model_, &ApplicationSectionModel::engineChanged, this,
            [this] { engine_->setText(model_.engineText()); });
    // toggled also fires when code changes the box. The install toggle follows `on` directly, so
    // it does not depend on whether the port has taken over the new value yet.
    connect(autoCheck_, &QCheckBox::toggled, this, [this](bool on) {
        autoInstall_->setEnabled(model_.automaticInstallEditable(on));
        model_.setAutomaticallyChecks(on);
    });
    connect(autoInstall_, &QCheckBox::toggled, this,
            [this](bool on) { model_.setAutomaticallyInstalls(on); });
    connect(install_, &QPushButton::clicked, this, [this] { model_.install(); });
    connect(checkNow_, &QPushButton::clicked, this, [this] {
        // Asked again at the moment of the click, because the port may have gone since the button
        // was enabled. The line below then shows whatever last check the port reports right after
        // the request.
        if (model_.canCheck()) {
            model_.checkNow();
            lastCheck_->setText(model_.lastCheckText());
        }
    });
    connect(&model_, &ApplicationSectionModel::updateFound, this,
            &ApplicationSectionView::refreshFoundUpdate);
    // The outcome comes back through autostartChanged, which rewrites the note with either the
    // usual hint or the error.
    connect(autostartSwitch_, &QCheckBox::toggled, this, [this](bool on) { model_.setAutostart(on); });
    connect(&model_, &ApplicationSectionModel::autostartChanged, this,
            &ApplicationSectionView::refreshAutostartNote);
    connect(relaunchButton_, &QPushButton::clicked, this, [this] { model_.relaunch(); });
}

void ApplicationSectionView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    readUpdateSettings(); // changes made in the update dialogs show up
}

// Runs at construction and on every show. setChecked() emits toggled only on a real change; when
// that happens on a later show, the handlers pass the value just read back to the model. The
// enabled state of the install toggle is set explicitly, because without a change no handler would
// do it.
void ApplicationSectionView::readUpdateSettings() {
    const bool autoCheck = model_.automaticallyChecks();
    autoCheck_->setChecked(autoCheck);
    autoInstall_->setChecked(model_.automaticallyInstalls());
    autoInstall_->setEnabled(model_.automaticInstallEditable(autoCheck));
    lastCheck_->setText(model_.lastCheckText());
}

// One optional decides both visibility and text, so the banner is never shown with the text of an
// update that is no longer waiting.
void ApplicationSectionView::refreshFoundUpdate() {
    const std::optional<QString> found = model_.foundUpdateText();
    foundCard_->setVisible(found.has_value());
    foundText_->setText(found.value_or(QString()));
}

void ApplicationSectionView::refreshAutostartNote() {
    autostartNote_->setText(model_.autostartNote());
    // The colour is set in both cases, so the orange of a failure goes back to the secondary
    // colour after the next success.
    SettingsWidgets::setColor(autostartNote_,
                              model_.autostartFailed() ? ControlColors::orange : ControlColors::secondary);
}

} // namespace wf
