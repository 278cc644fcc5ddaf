#pragma once

#include "Transcription/TranscriptionEngine.h"

#include <QObject>
#include <memory>
#include <optional>

namespace wf {

// Whether the on-device speech assets for German are installed, for the quick
// settings. Asks the engine once, in the background, on the first refresh(),
// and keeps the answer for its life. Lives on the GUI thread.
class AppleSpeechAvailability : public QObject {
    Q_OBJECT
public:
    // `engine`: in the product a new speech-analyser engine for "de-DE".
    explicit AppleSpeechAvailability(std::shared_ptr<StreamingCapableEngine> engine,
                                     QObject* parent = nullptr);

    // Starts the one probe; later calls do nothing.
    void refresh();
    bool isReady() const { return probedReady_.value_or(false); }
    const std::optional<bool>& probedReady() const { return probedReady_; }

Q_SIGNALS:
    // Only when the stored answer really changed.
    void probedReadyChanged();

private:
    void store(bool ready);

    std::optional<bool> probedReady_;
    bool didProbe_ = false;
    std::shared_ptr<StreamingCapableEngine> engine_;
};

} // namespace wf
