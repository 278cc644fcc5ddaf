/*
 * Reads the sound server's sources, filters and sorts them in one helper, and builds both the
 * device list and the snapshot lookup on that result. Nothing is cached, so two calls can see
 * different devices.
 */
#include "AudioStack/AudioInputDevices.h"

#include <QCollator>
#include <algorithm>

namespace wf {

namespace {

// Carries the sample rate next to the device, because resolveSnapshot needs it and
// AudioInputDevice has no field for it.
struct ListedSource {
    AudioInputDevice device;
    double sampleRate = 0;
};

std::vector<ListedSource> listSources(const AudioSourceQuery& query) {
    const std::vector<AudioSourceInfo> sources = query.sources();
    const std::optional<QString> defaultName = query.defaultSourceName();
    std::vector<ListedSource> listed;
    for (const AudioSourceInfo& source : sources) {
        // Sources without a name could not be stored or found again, and those without a
        // description could not be shown.
        if (source.isMonitor || source.name.isEmpty() || source.description.isEmpty()) {
            continue;
        }
        // An absent default name equals no source name, so then no device is marked as default.
        listed.push_back(
            {{source.index, source.name, source.description, defaultName == source.name}, source.sampleRate});
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Stable, so devices whose names compare equal keep the server's order.
    std::stable_sort(listed.begin(), listed.end(), [&collator](const ListedSource& a, const ListedSource& b) {
        if (a.device.isDefault != b.device.isDefault) {
            return a.device.isDefault;
        }
        return collator.compare(a.device.name, b.device.name) < 0;
    });
    return listed;
}

// Strips only spaces and tabs at both ends; a line break stays and would make the UID match
// nothing.
QString trimmedBlanksAndTabs(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && isBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && isBlank(text[end - 1])) {
        --end;
    }
    return text.mid(begin, end - begin);
}

} // namespace

const AudioSourceQuery& AudioInputDevices::systemQuery() {
    // Built on the first call and shared by later ones; C++ makes this initialization thread-safe.
    static const PulseAudioSourceQuery query;
    return query;
}

std::vector<AudioInputDevice> AudioInputDevices::list(const AudioSourceQuery& query) {
    std::vector<AudioInputDevice> devices;
    for (ListedSource& source : listSources(query)) {
        devices.push_back(std::move(source.device));
    }
    return devices;
}

std::optional<AudioInputDevice> AudioInputDevices::device(const QString& uid, const AudioSourceQuery& query) {
    for (AudioInputDevice& device : list(query)) {
        if (device.uid == uid) {
            return std::move(device);
        }
    }
    return std::nullopt;
}

std::optional<AudioDeviceSnapshot>
AudioInputDevices::resolveSnapshot(const std::optional<QString>& preferredUID,
                                   const AudioSourceQuery& query) {
    const std::optional<QString> defaultName = query.defaultSourceName();
    std::optional<ListedSource> resolved;
    const QString wanted = preferredUID ? trimmedBlanksAndTabs(*preferredUID) : QString();
    if (!wanted.isEmpty()) {
        for (ListedSource& source : listSources(query)) {
            if (source.device.uid == wanted) {
                resolved = std::move(source);
                break;
            }
        }
    }
    // Reached with no preference, a blank one, or a preferred device that is gone. The default
    // must pass the same filter, so a monitor source as default yields no snapshot.
    if (!resolved && defaultName) {
        for (ListedSource& source : listSources(query)) {
            if (source.device.uid == *defaultName) {
                resolved = std::move(source);
                break;
            }
        }
    }
    if (!resolved) {
        return std::nullopt;
    }
    // The default flag compares names, so it is also true when the user explicitly chose the
    // device that is the default.
    return AudioDeviceSnapshot{resolved->device.uid, resolved->device.name,
                               defaultName == resolved->device.uid, static_cast<int>(resolved->sampleRate)};
}

} // namespace wf
