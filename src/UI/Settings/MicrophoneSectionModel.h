#pragma once

#include "AudioStack/AudioInputDevices.h"
#include "Settings/Setting.h"
#include "UI/Settings/MicrophoneSectionMeter.h"
#include "UI/Settings/MicrophoneSectionTexts.h"

#include <QObject>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace wf {

// What the microphone section asks of the machine; each defaults to the real one.
struct MicrophoneSectionServices {
    std::function<std::vector<AudioInputDevice>()> listDevices;
    MicrophoneSectionMeter::EngineFactory engineFactory;
    MicrophoneSectionMeter::DeviceLookup deviceLookup;
};

// "Mikrofon": the input device for new dictations (stored as its source
// name, none for the system default) and a live level meter on it while the
// section is shown. The device list is read each time the section appears;
// a stored device change while shown restarts the meter. Its texts are
// `MicrophoneSectionTexts`. GUI thread.
class MicrophoneSectionModel : public QObject {
    Q_OBJECT

public:
    struct Inputs {
        Setting<std::optional<QString>> device;
        MicrophoneSectionServices services;
    };
    explicit MicrophoneSectionModel(Inputs inputs, QObject* parent = nullptr);
    ~MicrophoneSectionModel() override;

    // The section came into view: the devices are listed again and metered.
    void appeared();
    // The section left the view: the meter stops.
    void disappeared();

    const std::vector<AudioInputDevice>& devices() const { return devices_; }
    // "System-Standard", then one entry per device.
    QStringList entries() const;
    int pickerIndex() const;
    // The stored device is not connected.
    bool deviceMissing() const;
    // Stores the device of the picker's entry.
    void choose(int index);

    MicrophoneSectionTexts::LevelLook levelLook() const;
    MicrophoneSectionMeter& meter() { return meter_; }

Q_SIGNALS:
    // The device list was read again.
    void devicesChanged();
    // The stored device changed.
    void selectionChanged();
    void levelChanged();

private:
    void storedDeviceChanged();

    Inputs in_;
    MicrophoneSectionMeter meter_;
    std::vector<AudioInputDevice> devices_;
    std::optional<QString> meteredUID_;
    bool shown_ = false;
    SettingObserver deviceObserver_;
};

} // namespace wf
