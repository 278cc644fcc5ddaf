#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace wf {

// One capture source as the sound server describes it.
struct AudioSourceInfo {
    std::uint32_t index = 0; // the server's object id
    QString name;            // persistent name: the device UID the settings store
    QString description;     // display name
    bool isMonitor = false;  // the monitor of an output: never an input
    double sampleRate = 0;   // nominal rate in Hz
    std::uint32_t channels = 0;
};

// Questions about the machine's capture sources. Each call asks the server
// afresh; any thread.
class AudioSourceQuery {
public:
    virtual ~AudioSourceQuery() = default;
    // Every source in the server's order; empty when the server cannot be asked.
    virtual std::vector<AudioSourceInfo> sources() const = 0;
    // The name of the default source; absent when it cannot be read.
    virtual std::optional<QString> defaultSourceName() const = 0;
};

// The PulseAudio client library (also served by PipeWire's pulse server).
class PulseAudioSourceQuery final : public AudioSourceQuery {
public:
    std::vector<AudioSourceInfo> sources() const override;
    std::optional<QString> defaultSourceName() const override;
};

} // namespace wf
