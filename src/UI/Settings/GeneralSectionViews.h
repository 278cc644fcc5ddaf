#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace wf {

class AppearanceSectionModel;
class DebugLogSectionModel;
class PrivacySectionModel;
class SegmentedPicker;

// "Erscheinungsbild": taskbar entry, waveform position and style, bound to
// its view model (which must outlive the view).
class AppearanceSectionView : public QWidget {
    Q_OBJECT

public:
    explicit AppearanceSectionView(AppearanceSectionModel& model, QWidget* parent = nullptr);

    QCheckBox* hideTaskbarSwitch() const { return hideTaskbar_; }
    SegmentedPicker* positionPicker() const { return position_; }
    SegmentedPicker* stylePicker() const { return style_; }

private:
    void refresh();

    AppearanceSectionModel& model_;
    QCheckBox* hideTaskbar_;
    SegmentedPicker* position_;
    SegmentedPicker* style_;
};

// "Debug-Logs": the log file and its retention, and the diagnostics export,
// bound to its view model (which must outlive the view).
class DebugLogSectionView : public QWidget {
    Q_OBJECT

public:
    explicit DebugLogSectionView(DebugLogSectionModel& model, QWidget* parent = nullptr);

    QCheckBox* fileLoggingSwitch() const { return fileLogging_; }
    SegmentedPicker* retentionPicker() const { return retention_; }
    QPushButton* exportButton() const { return export_; }
    QProgressBar* exportSpinner() const { return spinner_; }
    QLabel* exportError() const { return error_; }
    bool exportInFlight() const;

Q_SIGNALS:
    // The export ended (the page's state is updated).
    void exportFinished();

private:
    void refresh();
    void refreshExport();

    DebugLogSectionModel& model_;
    QCheckBox* fileLogging_;
    SegmentedPicker* retention_;
    QPushButton* export_;
    QProgressBar* spinner_;
    QLabel* error_;
};

// "Datenschutz": the strict paste filter and the note on keyboard access,
// bound to its view model (which must outlive the view).
class PrivacySectionView : public QWidget {
    Q_OBJECT

public:
    explicit PrivacySectionView(PrivacySectionModel& model, QWidget* parent = nullptr);

    QCheckBox* strictSwitch() const { return strict_; }

private:
    PrivacySectionModel& model_;
    QCheckBox* strict_;
};

} // namespace wf
