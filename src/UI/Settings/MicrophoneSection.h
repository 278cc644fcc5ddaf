#pragma once

#include "UI/Settings/MicrophoneSectionMeter.h"
#include "UI/Settings/MicrophoneSectionModel.h"

#include <QWidget>
#include <functional>
#include <vector>

class QComboBox;
class QLabel;
class QVariantAnimation;

namespace wf {

class AppSettings;

// The level bar: a rounded track with a coloured fill whose width follows
// the level with a short ease-out.
class MicrophoneSectionLevelBar : public QWidget {
    Q_OBJECT

public:
    explicit MicrophoneSectionLevelBar(QWidget* parent = nullptr);

    void setLook(const MicrophoneSectionModel::LevelLook& look);
    const MicrophoneSectionModel::LevelLook& look() const { return look_; }
    // The fill's share of the width as drawn right now.
    double shownFraction() const { return shown_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MicrophoneSectionModel::LevelLook look_;
    double shown_ = 0;
    QVariantAnimation* animation_;
};

// What the section asks of the machine; each defaults to the real one.
struct MicrophoneSectionServices {
    std::function<std::vector<AudioInputDevice>()> listDevices;
    MicrophoneSectionMeter::EngineFactory engineFactory;
    MicrophoneSectionMeter::DeviceLookup deviceLookup;
};

// The body of the "Mikrofon" section: the input device for new dictations
// (stored as its source name, none for the system default) and a live level
// meter on it while the section is shown. The device list is read each time
// the section appears; a device change while shown restarts the meter.
class MicrophoneSection : public QWidget {
    Q_OBJECT

public:
    explicit MicrophoneSection(AppSettings& appSettings, MicrophoneSectionServices services = {},
                               QWidget* parent = nullptr);
    ~MicrophoneSection() override;

    QComboBox* picker() const { return picker_; }
    QLabel* levelNumber() const { return number_; }
    MicrophoneSectionLevelBar* levelBar() const { return bar_; }
    QLabel* missingNotice() const { return notice_; }
    MicrophoneSectionMeter& meter() { return meter_; }
    const std::vector<AudioInputDevice>& devices() const { return devices_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refreshDevices();
    void refreshSelection();
    void refreshLevel();
    void settingsChanged();
    void choose(int index);

    AppSettings& appSettings_;
    MicrophoneSectionServices services_;
    MicrophoneSectionMeter meter_;
    std::vector<AudioInputDevice> devices_;
    std::optional<QString> meteredUID_;
    bool shown_ = false;
    QComboBox* picker_;
    QLabel* number_;
    MicrophoneSectionLevelBar* bar_;
    QLabel* notice_;
};

} // namespace wf
