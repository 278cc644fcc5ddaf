#pragma once

#include "Settings/Setting.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace wf {

class SpeechEngineSectionAppleAsset;
class StreamingCapableEngine;

// The "Live-Vorschau (Streaming)" section: two switches for the live partial
// text in the recording overlay and over the transcript API, which take
// input only while the streaming engine's German asset is installed (asked
// each time the section is shown), and the asset's installation. On a system
// without the streaming engine the switches show off and stay disabled (the
// stored flags stay the user's), and the section says so instead of
// offering an installation. GUI thread; the texts are pure.
class LiveStreamingSectionModel : public QObject {
    Q_OBJECT

public:
    struct Inputs {
        Setting<bool> pill;
        Setting<bool> egress;
        std::shared_ptr<StreamingCapableEngine> engine;
        // Told after the engine's asset was installed here.
        std::function<void()> assetInstalled;
    };
    explicit LiveStreamingSectionModel(Inputs inputs, QObject* parent = nullptr);
    ~LiveStreamingSectionModel() override;

    SpeechEngineSectionAppleAsset& asset() { return *asset_; }

    // The switches as shown: off without an engine on this system.
    bool pillShown() const;
    bool egressShown() const;
    bool switchesEditable() const;
    void setPill(bool on);
    void setEgress(bool on);

    struct Capability {
        QString symbol;
        QString text;
        bool offersInstall = false;

        bool operator==(const Capability&) const = default;
    };
    Capability capability() const;
    // The probe answered that the engine is ready.
    bool engineReady() const;
    bool installing() const;
    // The last installation's failure, shown while an installation is offered.
    QString installError() const;
    bool installErrorShown() const;
    void probe();
    void install();

    // ---- texts ----
    static QString intro();
    static QString pillTitle();
    static QString pillSubtitle();
    static QString egressTitle();
    static QString egressSubtitle();
    static QString installTitle();
    // The capability line under the switches by the last probe's answer, or,
    // when this system has no streaming engine at all, a plain statement of
    // that without an installation to offer.
    static Capability capability(const std::optional<bool>& engineAvailable, bool engineExists = true);
    // The switches take input only when the probe answered yes.
    static bool switchesEnabled(const std::optional<bool>& engineAvailable);

Q_SIGNALS:
    // A stored switch or the asset's state changed.
    void changed();

private:
    Inputs in_;
    SpeechEngineSectionAppleAsset* asset_;
    std::vector<SettingObserver> observers_;
};

} // namespace wf
