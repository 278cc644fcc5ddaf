/*
 * Keeps the meter on the stored device while the section is shown. appeared() takes a snapshot of
 * the device list, which the picker's entries and indexes then share, and remembers the stored UID
 * it meters. Later changes arrive through the setting's observer and restart the meter if that UID
 * differs.
 */
#include "UI/Settings/MicrophoneSectionModel.h"

namespace wf {

// The members are built from in_, not from the parameter, which has already been moved out; this
// relies on in_ being declared first.
MicrophoneSectionModel::MicrophoneSectionModel(Inputs inputs, QObject* parent)
    : QObject(parent)
    , in_(std::move(inputs))
    , meter_(in_.services.engineFactory, in_.services.deviceLookup)
    , deviceObserver_(in_.device, [this](const std::optional<QString>&) { storedDeviceChanged(); }) {
    if (!in_.services.listDevices) {
        in_.services.listDevices = [] { return AudioInputDevices::list(); };
    }
    connect(&meter_, &MicrophoneSectionMeter::levelChanged, this, &MicrophoneSectionModel::levelChanged);
}

MicrophoneSectionModel::~MicrophoneSectionModel() = default;

void MicrophoneSectionModel::appeared() {
    if (shown_) {
        return;
    }
    shown_ = true;
    devices_ = in_.services.listDevices();
    Q_EMIT devicesChanged();
    meteredUID_ = in_.device.get();
    meter_.start(meteredUID_);
}

void MicrophoneSectionModel::disappeared() {
    if (!shown_) {
        return;
    }
    shown_ = false;
    meter_.stop();
}

QStringList MicrophoneSectionModel::entries() const {
    QStringList entries{MicrophoneSectionTexts::systemDefaultEntry()};
    for (const AudioInputDevice& device : devices_) {
        entries << MicrophoneSectionTexts::label(device);
    }
    return entries;
}

int MicrophoneSectionModel::pickerIndex() const {
    return MicrophoneSectionTexts::pickerIndex(in_.device.get(), devices_);
}

bool MicrophoneSectionModel::deviceMissing() const {
    return MicrophoneSectionTexts::selectedDeviceMissing(in_.device.get(), devices_);
}

void MicrophoneSectionModel::choose(int index) {
    // Only writes the setting; the meter follows through storedDeviceChanged().
    in_.device.set(MicrophoneSectionTexts::storedUID(index, devices_));
}

MicrophoneSectionTexts::LevelLook MicrophoneSectionModel::levelLook() const {
    return MicrophoneSectionTexts::levelLook(meter_.level());
}

void MicrophoneSectionModel::storedDeviceChanged() {
    Q_EMIT selectionChanged();
    const std::optional<QString> stored = in_.device.get();
    // Storing the same device again leaves the stream alone. While hidden nothing is restarted,
    // since appeared() reads the setting afresh.
    if (shown_ && stored != meteredUID_) {
        meteredUID_ = stored;
        meter_.restart(stored);
    }
}

} // namespace wf
