#pragma once

#include "Layer3/FMAvailabilityProbe.h"

#include <QObject>
#include <memory>
#include <optional>

namespace wf {

// Whether the on-device foundation model can be used, for the views that
// offer or mark it. Probes once, in the background, on the first refresh(),
// and keeps the answer for its life, also a negative one. Lives on the GUI
// thread.
class FMAvailability : public QObject {
    Q_OBJECT
public:
    // `probe`: the system probe in the product; tests pass a scripted one.
    explicit FMAvailability(std::shared_ptr<FMAvailabilityProbe> probe = defaultProbe(),
                            QObject* parent = nullptr);

    // Starts the one probe; later calls do nothing. Returns at once.
    void refresh();
    // Absent until the probe has answered.
    const std::optional<bool>& probedReady() const { return probedReady_; }
    bool isReady() const { return probedReady_.value_or(false); }

    static std::shared_ptr<FMAvailabilityProbe> defaultProbe();

Q_SIGNALS:
    // Only when the stored answer really changed.
    void probedReadyChanged();

private:
    void store(bool ready);

    std::shared_ptr<FMAvailabilityProbe> probe_;
    std::optional<bool> probedReady_;
    bool didProbe_ = false;
};

} // namespace wf
