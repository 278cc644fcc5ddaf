/*
 * Mirrors two facts, the chosen smoothing backend and the probe's boot state, into one shared
 * atomic flag that other threads can read without touching either object.
 */
#include "Bootstrap/LlamaServerHelperAssembly.h"

#include "Layer3/LlamaServerMemoryProbe.h"
#include "Settings/AppSettings.h"

#include <QPointer>

namespace wf {

LlamaServerHelperAssembly::LlamaServerHelperAssembly(AppSettings& settings)
    : probe_(std::make_unique<LlamaServerMemoryProbe>())
    , booting_(std::make_shared<std::atomic<bool>>(false)) {
    QPointer<AppSettings> weakSettings(&settings);
    LlamaServerMemoryProbe* probe = probe_.get();
    auto update = [weakSettings, probe, booting = booting_] {
        booting->store(weakSettings &&
                       weakSettings->layer3().smoothingBackendChoice ==
                           SmoothingBackendChoice::llamaCppHighQuality &&
                       probe->isBooting());
    };
    // The probe is the context object of both connections, so they end with it and the captured
    // bare pointer is not used after its destruction.
    QObject::connect(probe, &LlamaServerMemoryProbe::changed, probe, update);
    QObject::connect(&settings, &AppSettings::layer3Changed, probe, update);
    // Sets the flag once now, because the signals only report later changes.
    update();
}

LlamaServerHelperAssembly::~LlamaServerHelperAssembly() = default;

std::function<bool()> LlamaServerHelperAssembly::isHelperBooting() const {
    // The closure shares the flag, so it stays callable after the assembly is gone and then
    // returns the last stored value.
    return [booting = booting_] { return booting->load(); };
}

} // namespace wf
