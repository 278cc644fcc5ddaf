#include "UI/Settings/GeneralSectionViews.h"

#include "Platform/FileManagerReveal.h"
#include "Settings/AppSettings.h"
#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Settings/SettingsTexts.h"
#include "UI/Settings/SettingsWidgets.h"
#include "UI/Settings/SettingsWorker.h"

#include <QCheckBox>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace wf {

namespace {

QVBoxLayout* sectionColumn(QWidget* section) {
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(8);
    return column;
}

} // namespace

// ---- Erscheinungsbild ----

AppearanceSectionView::AppearanceSectionView(AppSettings& settings, QWidget* parent)
    : QWidget(parent)
    , settings_(settings) {
    QVBoxLayout* column = sectionColumn(this);
    hideTaskbar_ = SettingsWidgets::toggle(QStringLiteral("Taskleisten-Eintrag ausblenden"), this);
    column->addWidget(hideTaskbar_);
    column->addWidget(SettingsWidgets::footnote(
        QStringLiteral(
            "Wortfunk läuft dann nur über das Symbol im Infobereich. Das Fenster lässt sich weiterhin "
            "über „Dashboard öffnen…“ (Strg+0) im Menü des Symbols holen."),
        this));
    position_ = new SegmentedPicker(QStringLiteral("Wellenform-Position"),
                                    {{QStringLiteral("Unten"), static_cast<int>(WaveformPosition::bottom)},
                                     {QStringLiteral("Oben"), static_cast<int>(WaveformPosition::top)}},
                                    this);
    style_ = new SegmentedPicker(QStringLiteral("Wellenform-Stil"),
                                 {{QStringLiteral("Wellenbalken"), static_cast<int>(WaveformStyle::bars)},
                                  {QStringLiteral("Fäden"), static_cast<int>(WaveformStyle::threads)},
                                  {QStringLiteral("Klassisch"), static_cast<int>(WaveformStyle::classic)}},
                                 this);
    for (auto [title, picker] : {std::pair{QStringLiteral("Wellenform-Position"), position_},
                                 std::pair{QStringLiteral("Wellenform-Stil"), style_}}) {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(title, this));
        row->addWidget(picker, 1);
        column->addLayout(row);
    }
    refresh();
    connect(&settings_, &AppSettings::uiChanged, this, &AppearanceSectionView::refresh);
    connect(hideTaskbar_, &QCheckBox::toggled, this, [this](bool on) {
        UISettings ui = settings_.ui();
        ui.hideDockIcon = on;
        settings_.setUi(ui);
    });
    connect(position_, &SegmentedPicker::picked, this, [this](int value) {
        UISettings ui = settings_.ui();
        ui.waveformPosition = static_cast<WaveformPosition>(value);
        settings_.setUi(ui);
    });
    connect(style_, &SegmentedPicker::picked, this, [this](int value) {
        UISettings ui = settings_.ui();
        ui.waveformStyle = static_cast<WaveformStyle>(value);
        settings_.setUi(ui);
    });
}

void AppearanceSectionView::refresh() {
    const UISettings& ui = settings_.ui();
    hideTaskbar_->setChecked(ui.hideDockIcon);
    position_->setValue(static_cast<int>(ui.waveformPosition));
    style_->setValue(static_cast<int>(ui.waveformStyle));
}

// ---- Debug-Logs ----

DebugLogSectionView::DebugLogSectionView(AppSettings& settings, const QString& logFolder,
                                         DiagnosticsExportPort exportBundle,
                                         std::shared_ptr<FileManagerRevealing> reveal, QWidget* parent)
    : QWidget(parent)
    , settings_(settings)
    , export_fn_(std::move(exportBundle))
    , reveal_(std::move(reveal)) {
    QVBoxLayout* column = sectionColumn(this);
    fileLogging_ = SettingsWidgets::toggle(QStringLiteral("In Datei mitschreiben"), this);
    column->addWidget(fileLogging_);
    column->addWidget(
        SettingsWidgets::footnote(SettingsTexts::logFileNote(logFolder, QDir::homePath()), this));
    retention_ = new SegmentedPicker(QStringLiteral("Aufbewahrung"),
                                     {{QStringLiteral("3 Tage"), 3},
                                      {QStringLiteral("7 Tage"), 7},
                                      {QStringLiteral("14 Tage"), 14},
                                      {QStringLiteral("30 Tage"), 30}},
                                     this);
    auto* retentionRow = new QHBoxLayout;
    retentionRow->addWidget(new QLabel(QStringLiteral("Aufbewahrung"), this));
    retentionRow->addWidget(retention_, 1);
    column->addLayout(retentionRow);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    auto* exportRow = new QHBoxLayout;
    export_ = new QPushButton(QStringLiteral("Diagnose-Daten exportieren …"), this);
    export_->setIcon(QIcon(tintedSymbol(QStringLiteral("square.and.arrow.up"),
                                        toQColor(ControlColors::primary, palette()), 16)));
    spinner_ = new QProgressBar(this);
    spinner_->setRange(0, 0); // indeterminate
    spinner_->setTextVisible(false);
    spinner_->setMaximumWidth(60);
    spinner_->setAccessibleName(QStringLiteral("Export läuft"));
    spinner_->hide();
    exportRow->addWidget(export_);
    exportRow->addWidget(spinner_);
    exportRow->addStretch(1);
    column->addLayout(exportRow);
    column->addWidget(SettingsWidgets::footnote(
        QStringLiteral(
            "Erzeugt ein Zip-Archiv mit den letzten Log-Tagen, einer redigierten Settings-Übersicht und "
            "Build-Infos im Downloads-Ordner. Direkt an den Entwickler weiterleiten."),
        this));
    error_ = SettingsWidgets::footnote({}, this, ControlColors::orange);
    error_->hide();
    column->addWidget(error_);

    export_->setEnabled(static_cast<bool>(export_fn_)); // no bundle wired: nothing to press
    refresh();
    connect(&settings_, &AppSettings::loggingChanged, this, &DebugLogSectionView::refresh);
    connect(fileLogging_, &QCheckBox::toggled, this, [this](bool on) {
        LoggingSettings logging = settings_.logging();
        logging.fileLoggingEnabled = on;
        settings_.setLogging(logging);
    });
    connect(retention_, &SegmentedPicker::picked, this, [this](int days) {
        LoggingSettings logging = settings_.logging();
        logging.fileLogRetentionDays = days;
        settings_.setLogging(logging);
    });
    connect(export_, &QPushButton::clicked, this, &DebugLogSectionView::exportDiagnosticsBundle);
}

void DebugLogSectionView::refresh() {
    const LoggingSettings& logging = settings_.logging();
    fileLogging_->setChecked(logging.fileLoggingEnabled);
    retention_->setValue(logging.fileLogRetentionDays);
    retention_->setEnabled(logging.fileLoggingEnabled);
}

void DebugLogSectionView::exportDiagnosticsBundle() {
    if (inFlight_ || !export_fn_) {
        return;
    }
    error_->clear();
    error_->hide();
    inFlight_ = true;
    export_->setEnabled(false);
    spinner_->show();
    QPointer<DebugLogSectionView> self(this);
    // The archive is revealed also when the page has gone meanwhile.
    runOffGuiThread<std::expected<QString, QString>>(
        export_fn_, [self, reveal = reveal_](std::expected<QString, QString> result) {
            if (result && reveal) {
                reveal->reveal(*result);
            }
            if (!self) {
                return;
            }
            self->inFlight_ = false;
            self->export_->setEnabled(true);
            self->spinner_->hide();
            if (!result) {
                self->error_->setText(SettingsTexts::exportFailed(result.error()));
                self->error_->show();
            }
            Q_EMIT self->exportFinished();
        });
}

// ---- Datenschutz ----

PrivacySectionView::PrivacySectionView(AppSettings& settings, QWidget* parent)
    : QWidget(parent)
    , settings_(settings) {
    QVBoxLayout* column = sectionColumn(this);
    strict_ = SettingsWidgets::toggle(QStringLiteral("Strenge Unicode-Allowlist beim Einfügen"), this);
    strict_->setChecked(settings_.audioInject().strictInjectionMode);
    column->addWidget(strict_);
    column->addWidget(SettingsWidgets::footnote(
        QStringLiteral(
            "Blockt beim Paste alle Zeichen außerhalb der Standard-Allowlist (Buchstaben, Ziffern, "
            "Satzzeichen). Schutz gegen versehentliche Kontrollsequenzen aus dem Transkript — kann "
            "allerdings Shell-/Code-Diktat blockieren."),
        this));
    column->addWidget(SettingsWidgets::footnote(
        QStringLiteral(
            "Den Hotkey liest Wortfunk direkt von den Tastatur-Geräten. Dafür braucht dein Benutzerkonto "
            "Lesezugriff auf /dev/input: über eine udev-Regel (wirkt sofort) oder die Gruppe „input“ "
            "(wirkt nach neuer Anmeldung). Das Mikrofon gibt die Audio-Einstellungen der "
            "Arbeitsumgebung frei. Wortfunk weist auf fehlenden Zugriff einmal hin und zeigt die "
            "Anleitung."),
        this));
    connect(&settings_, &AppSettings::audioInjectChanged, this,
            [this] { strict_->setChecked(settings_.audioInject().strictInjectionMode); });
    connect(strict_, &QCheckBox::toggled, this, [this](bool on) {
        AudioInjectSettings inject = settings_.audioInject();
        inject.strictInjectionMode = on;
        settings_.setAudioInject(inject);
    });
}

} // namespace wf
