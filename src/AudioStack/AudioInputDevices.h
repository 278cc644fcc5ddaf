#pragma once

#include "Platform/AudioSourceQuery.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace wf {

// One entry of the microphone list.
struct AudioInputDevice {
    std::uint32_t id = 0; // the sound server's source index
    QString uid;          // the source name; what the settings store
    QString name;         // display name
    bool isDefault = false;

    bool operator==(const AudioInputDevice&) const = default;
};

// The device a dictation is attributed to.
struct AudioDeviceSnapshot {
    QString uid;
    QString name;
    bool matchedSystemDefault = false;
    int sampleRateHz = 0;

    bool operator==(const AudioDeviceSnapshot&) const = default;
};

// The machine's audio inputs. Stateless: every call asks the sound server
// afresh (through `query`, the PulseAudio one by default). Monitor sources
// (the sound an output plays) are not inputs. Any thread.
class AudioInputDevices {
public:
    // The default input first, then by name (localized, case-insensitive).
    static std::vector<AudioInputDevice> list(const AudioSourceQuery& query = systemQuery());
    // The listed device whose UID equals `uid` exactly.
    static std::optional<AudioInputDevice> device(const QString& uid,
                                                  const AudioSourceQuery& query = systemQuery());
    // The preferred device (trimmed of blanks and tabs) if present, else the
    // system default input; absent when neither can be found.
    static std::optional<AudioDeviceSnapshot> resolveSnapshot(const std::optional<QString>& preferredUID,
                                                              const AudioSourceQuery& query = systemQuery());

    static const AudioSourceQuery& systemQuery();
};

} // namespace wf
