/*
 * Builds the widgets of three settings sections and binds them to their models in both directions.
 * User input goes from a control's signal straight to a model setter, and the model's `changed`
 * brings the stored value back into the control. The constructors share one order: create the
 * controls, load the stored values, then connect. The views hold their models by reference, so a
 * model has to outlive its view.
 */
#include "UI/Settings/GeneralSectionViews.h"

#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/StackingRow.h"
#include "UI/Settings/GeneralSectionModels.h"
#include "UI/Settings/SettingsWidgets.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace wf {

namespace {

// Giving the layout the section as parent installs it as that widget's layout, so a section may
// call this only once.
QVBoxLayout* sectionColumn(QWidget* section) {
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(8);
    return column;
}

// Keeps the order and the values of the list, so the number the picker reports can go straight
// into a model setter: the choice "14 Tage" with 14 becomes the pair of that label and 14.
std::vector<std::pair<QString, int>> pickerOptions(const QList<SettingsChoice>& choices) {
    std::vector<std::pair<QString, int>> options;
    for (const SettingsChoice& choice : choices) {
        options.emplace_back(choice.label, choice.value);
    }
    return options;
}

// The picker of `choices` under its title on one row.
SegmentedPicker* pickerRow(QVBoxLayout* column, const QString& title, const QList<SettingsChoice>& choices,
                           QWidget* parent) {
    auto* picker = new SegmentedPicker(title, pickerOptions(choices), parent);
    // The caption above the picker where the section is narrow.
    auto* row = new StackingRow(parent);
    row->addWidget(new QLabel(title, parent));
    row->addWidget(picker, 1);
    column->addWidget(row);
    return picker;
}

} // namespace

// ---- Erscheinungsbild ----

AppearanceSectionView::AppearanceSectionView(AppearanceSectionModel& model, QWidget* parent)
    : QWidget(parent)
    , model_(model) {
    using Model = AppearanceSectionModel;
    QVBoxLayout* column = sectionColumn(this);
    hideTaskbar_ = SettingsWidgets::toggle(Model::hideTaskbarTitle(), this);
    column->addWidget(hideTaskbar_);
    column->addWidget(SettingsWidgets::footnote(Model::hideTaskbarNote(), this));
    position_ = pickerRow(column, Model::positionTitle(), Model::positionChoices(), this);
    style_ = pickerRow(column, Model::styleTitle(), Model::styleChoices(), this);
    // Loaded before the connections below exist. If the taskbar entry is stored as hidden,
    // setChecked(true) emits `toggled`, and with the setter already connected, merely opening the
    // section would write the setting.
    refresh();
    connect(&model_, &AppearanceSectionModel::changed, this, &AppearanceSectionView::refresh);
    connect(hideTaskbar_, &QCheckBox::toggled, &model_, &AppearanceSectionModel::setHideTaskbar);
    connect(position_, &SegmentedPicker::picked, &model_, &AppearanceSectionModel::setWaveformPosition);
    connect(style_, &SegmentedPicker::picked, &model_, &AppearanceSectionModel::setWaveformStyle);
}

// Also runs as the echo of the user's own click. The box then already has the stored state, so
// setChecked() emits no further `toggled` and the round trip ends here.
void AppearanceSectionView::refresh() {
    hideTaskbar_->setChecked(model_.hideTaskbar());
    position_->setValue(model_.waveformPosition());
    style_->setValue(model_.waveformStyle());
}

// ---- Debug-Logs ----

DebugLogSectionView::DebugLogSectionView(DebugLogSectionModel& model, QWidget* parent)
    : QWidget(parent)
    , model_(model) {
    using Model = DebugLogSectionModel;
    QVBoxLayout* column = sectionColumn(this);
    fileLogging_ = SettingsWidgets::toggle(Model::fileLoggingTitle(), this);
    column->addWidget(fileLogging_);
    // Read once while building, which is enough because the model's log folder doesn't change
    // after its construction.
    column->addWidget(SettingsWidgets::footnote(model_.logFileNote(), this));
    retention_ = pickerRow(column, Model::retentionTitle(), Model::retentionChoices(), this);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    auto* exportRow = new QHBoxLayout;
    export_ = new QPushButton(Model::exportTitle(), this);
    export_->setIcon(QIcon(tintedSymbol(QStringLiteral("square.and.arrow.up"),
                                        toQColor(ControlColors::primary, palette()), 16)));
    spinner_ = new QProgressBar(this);
    spinner_->setRange(0, 0); // indeterminate
    spinner_->setTextVisible(false);
    spinner_->setMaximumWidth(60);
    spinner_->setAccessibleName(Model::exportRunningName());
    spinner_->hide();
    exportRow->addWidget(export_);
    exportRow->addWidget(spinner_);
    // Takes up the spare width, so the button and the spinner stay together at the start of the
    // row.
    exportRow->addStretch(1);
    column->addLayout(exportRow);
    column->addWidget(SettingsWidgets::footnote(Model::exportNote(), this));
    error_ = SettingsWidgets::footnote({}, this, ControlColors::orange);
    error_->hide();
    column->addWidget(error_);

    refresh();
    // The export state has its own refresh since it changes independently of the stored values.
    // Calling it here also gives a view built during a running export the disabled button and the
    // spinner.
    refreshExport();
    connect(&model_, &DebugLogSectionModel::changed, this, &DebugLogSectionView::refresh);
    connect(&model_, &DebugLogSectionModel::exportStateChanged, this, &DebugLogSectionView::refreshExport);
    // The model emits `exportStateChanged` first, so the button, spinner and error text are
    // already up to date when this arrives.
    connect(&model_, &DebugLogSectionModel::exportFinished, this, &DebugLogSectionView::exportFinished);
    connect(fileLogging_, &QCheckBox::toggled, &model_, &DebugLogSectionModel::setFileLogging);
    connect(retention_, &SegmentedPicker::picked, &model_, &DebugLogSectionModel::setRetentionDays);
    connect(export_, &QPushButton::clicked, &model_, &DebugLogSectionModel::exportDiagnosticsBundle);
}

// Asks the model rather than the spinner, so an export started before this view was built counts
// too.
bool DebugLogSectionView::exportInFlight() const {
    return model_.exporting();
}

void DebugLogSectionView::refresh() {
    fileLogging_->setChecked(model_.fileLogging());
    retention_->setValue(model_.retentionDays());
    // Switching the log file off leads through the model's `changed` back to here and disables the
    // picker, which goes on showing the stored number of days.
    retention_->setEnabled(model_.retentionEditable());
}

// Derives all three widgets from the model. While an export runs, the button is disabled, the
// spinner visible and the error hidden. After a failure the button is enabled again, the spinner
// hidden and the error shown. Without an export port the button stays disabled.
void DebugLogSectionView::refreshExport() {
    export_->setEnabled(model_.canExport());
    spinner_->setVisible(model_.exporting());
    error_->setText(model_.exportError());
    error_->setVisible(!model_.exportError().isEmpty());
}

// ---- Datenschutz ----

PrivacySectionView::PrivacySectionView(PrivacySectionModel& model, QWidget* parent)
    : QWidget(parent)
    , model_(model) {
    using Model = PrivacySectionModel;
    QVBoxLayout* column = sectionColumn(this);
    strict_ = SettingsWidgets::toggle(Model::strictTitle(), this);
    // Set before the connection to the setter at the end, so loading the stored value doesn't
    // write it back.
    strict_->setChecked(model_.strictInjection());
    column->addWidget(strict_);
    column->addWidget(SettingsWidgets::footnote(Model::strictNote(), this));
    column->addWidget(SettingsWidgets::footnote(Model::accessNote(), this));
    // With `this` as the context object the connection ends with the view, so the lambda can't run
    // on a destroyed one if the model lives on.
    connect(&model_, &PrivacySectionModel::changed, this,
            [this] { strict_->setChecked(model_.strictInjection()); });
    connect(strict_, &QCheckBox::toggled, &model_, &PrivacySectionModel::setStrictInjection);
}

} // namespace wf
