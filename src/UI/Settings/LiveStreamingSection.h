#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace wf {

class LiveStreamingSectionModel;
class SpeechEngineSectionAppleAsset;

// The body of the "Live-Vorschau (Streaming)" section, bound to its view
// model (which must outlive the view); the model is asked to probe the
// engine each time the section is shown.
class LiveStreamingSection : public QWidget {
    Q_OBJECT

public:
    explicit LiveStreamingSection(LiveStreamingSectionModel& model, QWidget* parent = nullptr);
    ~LiveStreamingSection() override;

    SpeechEngineSectionAppleAsset& asset();
    QCheckBox* pillSwitch() const { return pill_; }
    QCheckBox* egressSwitch() const { return egress_; }
    QLabel* capabilityText() const { return capabilityText_; }
    QPushButton* installButton() const { return install_; }
    QLabel* installError() const { return error_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    LiveStreamingSectionModel& model_;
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
