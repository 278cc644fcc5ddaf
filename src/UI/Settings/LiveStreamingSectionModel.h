#pragma once

#include <QString>
#include <optional>

namespace wf {

// What the live-preview section says. Pure; any thread.
namespace LiveStreamingSectionModel {

QString intro();
QString pillTitle();
QString pillSubtitle();
QString egressTitle();
QString egressSubtitle();

// The capability line under the switches by the last probe's answer, or,
// when this system has no streaming engine at all, a plain statement of
// that without an installation to offer.
struct Capability {
    QString symbol;
    QString text;
    bool offersInstall = false;

    bool operator==(const Capability&) const = default;
};
Capability capability(const std::optional<bool>& engineAvailable, bool engineExists = true);

// The switches take input only when the probe answered yes.
bool switchesEnabled(const std::optional<bool>& engineAvailable);

} // namespace LiveStreamingSectionModel

} // namespace wf
