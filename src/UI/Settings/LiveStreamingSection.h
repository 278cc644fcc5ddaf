#pragma once

#include "Transcription/TranscriptionEngine.h"

#include <QPointer>
#include <QWidget>
#include <memory>

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace wf {

class AppSettings;
class SpeechEngineSectionAppleAsset;

// The body of the "Live-Vorschau (Streaming)" section: two switches for the
// live partial text in the recording overlay and over the transcript API,
// enabled only while the German speech-analyser asset is installed (asked
// each time the section is shown), and the asset's installation. On a system
// without the speech analyser the switches show off and stay disabled, and
// the section says so instead of offering an installation.
class LiveStreamingSection : public QWidget {
    Q_OBJECT

public:
    // Without `engine` the section makes its own speech-analyser engine for "de-DE".
    explicit LiveStreamingSection(AppSettings& appSettings,
                                  std::shared_ptr<StreamingCapableEngine> engine = {},
                                  QWidget* parent = nullptr);
    ~LiveStreamingSection() override;

    SpeechEngineSectionAppleAsset& asset() { return *asset_; }
    QCheckBox* pillSwitch() const { return pill_; }
    QCheckBox* egressSwitch() const { return egress_; }
    QLabel* capabilityText() const { return capabilityText_; }
    QPushButton* installButton() const { return install_; }
    QLabel* installError() const { return error_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    AppSettings& appSettings_;
    SpeechEngineSectionAppleAsset* asset_;
    QCheckBox* pill_;
    QCheckBox* egress_;
    QLabel* capabilitySymbol_;
    QLabel* capabilityText_;
    QWidget* installRow_;
    QPushButton* install_;
    QWidget* busy_;
    QLabel* error_;
    QString shownSymbol_;
};

} // namespace wf
