#pragma once

#include "UI/Settings/SettingsPorts.h"

#include <QPointer>
#include <QWidget>
#include <memory>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace wf {

class AppSettings;
class FileManagerRevealing;
class SegmentedPicker;

// "Erscheinungsbild": taskbar entry, waveform position and style. Every
// control writes its setting at once and follows the settings.
class AppearanceSectionView : public QWidget {
    Q_OBJECT

public:
    explicit AppearanceSectionView(AppSettings& settings, QWidget* parent = nullptr);

    QCheckBox* hideTaskbarSwitch() const { return hideTaskbar_; }
    SegmentedPicker* positionPicker() const { return position_; }
    SegmentedPicker* stylePicker() const { return style_; }

private:
    void refresh();

    AppSettings& settings_;
    QCheckBox* hideTaskbar_;
    SegmentedPicker* position_;
    SegmentedPicker* style_;
};

// "Debug-Logs": the log file and its retention, and the diagnostics export,
// which runs on a worker thread; its archive is shown in the file manager,
// also when the page has gone meanwhile.
class DebugLogSectionView : public QWidget {
    Q_OBJECT

public:
    DebugLogSectionView(AppSettings& settings, const QString& logFolder, DiagnosticsExportPort exportBundle,
                        std::shared_ptr<FileManagerRevealing> reveal, QWidget* parent = nullptr);

    QCheckBox* fileLoggingSwitch() const { return fileLogging_; }
    SegmentedPicker* retentionPicker() const { return retention_; }
    QPushButton* exportButton() const { return export_; }
    QProgressBar* exportSpinner() const { return spinner_; }
    QLabel* exportError() const { return error_; }
    bool exportInFlight() const { return inFlight_; }

    void exportDiagnosticsBundle();

Q_SIGNALS:
    // The export ended (the page's state is updated).
    void exportFinished();

private:
    void refresh();

    AppSettings& settings_;
    DiagnosticsExportPort export_fn_;
    std::shared_ptr<FileManagerRevealing> reveal_;
    QCheckBox* fileLogging_;
    SegmentedPicker* retention_;
    QPushButton* export_;
    QProgressBar* spinner_;
    QLabel* error_;
    bool inFlight_ = false;
};

// "Datenschutz": the strict paste filter and the note on keyboard access.
class PrivacySectionView : public QWidget {
    Q_OBJECT

public:
    explicit PrivacySectionView(AppSettings& settings, QWidget* parent = nullptr);

    QCheckBox* strictSwitch() const { return strict_; }

private:
    AppSettings& settings_;
    QCheckBox* strict_;
};

} // namespace wf
