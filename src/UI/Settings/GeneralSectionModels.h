#pragma once

#include "Settings/Domains/UISettings.h"
#include "Settings/Setting.h"
#include "UI/Settings/SettingsPorts.h"

#include <QList>
#include <QObject>
#include <QString>
#include <memory>

namespace wf {

class FileManagerRevealing;

// One choice of a segmented picker: its label and the value it stands for.
struct SettingsChoice {
    QString label;
    int value = 0;
    bool operator==(const SettingsChoice&) const = default;
};

// "Erscheinungsbild": the taskbar entry, the waveform's position and style.
// Each value is written as soon as the user picks it; `changed` follows the
// stored values, whoever changes them. GUI thread.
class AppearanceSectionModel : public QObject {
    Q_OBJECT

public:
    struct Inputs {
        Setting<bool> hideTaskbar;
        Setting<WaveformPosition> waveformPosition;
        Setting<WaveformStyle> waveformStyle;
    };
    explicit AppearanceSectionModel(Inputs inputs, QObject* parent = nullptr);

    bool hideTaskbar() const { return in_.hideTaskbar.get(); }
    int waveformPosition() const { return static_cast<int>(in_.waveformPosition.get()); }
    int waveformStyle() const { return static_cast<int>(in_.waveformStyle.get()); }
    void setHideTaskbar(bool hide);
    void setWaveformPosition(int position);
    void setWaveformStyle(int style);

    static QString hideTaskbarTitle();
    static QString hideTaskbarNote();
    static QString positionTitle();
    static QList<SettingsChoice> positionChoices();
    static QString styleTitle();
    static QList<SettingsChoice> styleChoices();

Q_SIGNALS:
    void changed();

private:
    Inputs in_;
    std::vector<SettingObserver> observers_;
};

// "Debug-Logs": the log file and how long it is kept (the retention only
// matters, and is only editable, while the file is written), and the
// diagnostics export: built on a worker thread, its archive shown in the
// file manager (also when the model has gone meanwhile), a failure shown
// until the next attempt. GUI thread.
class DebugLogSectionModel : public QObject {
    Q_OBJECT

public:
    struct Inputs {
        Setting<bool> fileLogging;
        Setting<int> retentionDays;
        QString logFolder;
        DiagnosticsExportPort exportBundle; // none: nothing to export
        std::shared_ptr<FileManagerRevealing> reveal;
    };
    explicit DebugLogSectionModel(Inputs inputs, QObject* parent = nullptr);

    bool fileLogging() const { return in_.fileLogging.get(); }
    int retentionDays() const { return in_.retentionDays.get(); }
    bool retentionEditable() const { return fileLogging(); }
    void setFileLogging(bool on);
    void setRetentionDays(int days);

    bool canExport() const { return static_cast<bool>(in_.exportBundle) && !exporting_; }
    bool exporting() const { return exporting_; }
    // Empty while there is nothing to report.
    QString exportError() const { return exportError_; }
    // Starts the export unless one runs or none is wired.
    void exportDiagnosticsBundle();

    static QString fileLoggingTitle();
    QString logFileNote() const;
    static QString retentionTitle();
    static QList<SettingsChoice> retentionChoices();
    static QString exportTitle();
    static QString exportRunningName();
    static QString exportNote();

Q_SIGNALS:
    // The stored values changed.
    void changed();
    // The export started or ended, or its error changed.
    void exportStateChanged();
    // An export ended.
    void exportFinished();

private:
    Inputs in_;
    std::vector<SettingObserver> observers_;
    bool exporting_ = false;
    QString exportError_;
};

// "Datenschutz": the strict paste filter and what keyboard and microphone
// access need. GUI thread.
class PrivacySectionModel : public QObject {
    Q_OBJECT

public:
    struct Inputs {
        Setting<bool> strictInjection;
    };
    explicit PrivacySectionModel(Inputs inputs, QObject* parent = nullptr);

    bool strictInjection() const { return in_.strictInjection.get(); }
    void setStrictInjection(bool on);

    static QString strictTitle();
    static QString strictNote();
    static QString accessNote();

Q_SIGNALS:
    void changed();

private:
    Inputs in_;
    std::vector<SettingObserver> observers_;
};

} // namespace wf
