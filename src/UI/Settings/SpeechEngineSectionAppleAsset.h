#pragma once

#include "Transcription/TranscriptionEngine.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace wf {

// The German speech-analyser asset as the speech-engine and live-preview
// sections see it: whether it is installed (asked each time a section is
// shown) and its installation, both on a worker with the answers brought
// back here. On Linux the engine is the stand-in, which does not exist on
// this system: the sections then offer neither the engine nor an
// installation, and nothing is probed. GUI thread.
class SpeechEngineSectionAppleAsset : public QObject {
    Q_OBJECT

public:
    // `engine`: a speech-analyser engine for "de-DE" of the section's own.
    // `onInstalled` is told after an installation here succeeded (the speech
    // health monitor looks at the assets again).
    SpeechEngineSectionAppleAsset(std::shared_ptr<StreamingCapableEngine> engine,
                                  std::function<void()> onInstalled, QObject* parent = nullptr);

    // Whether the speech analyser exists on this system at all.
    bool exists() const { return engine_ && engine_->existsOnThisSystem(); }
    // Not yet known until the first probe answers; kept while a later one runs.
    const std::optional<bool>& available() const { return available_; }
    bool installing() const { return installing_; }
    // "Sprachmodell konnte nicht geladen werden: …" after a failed installation.
    const std::optional<QString>& installError() const { return installError_; }

    void probe();
    // Clears the last error and installs; nothing while one runs.
    void install();

    // The failure's German text for the user.
    static QString installErrorText(const TranscriptionError& error);

Q_SIGNALS:
    void changed();

private:
    void probed(bool available);
    void installed(const std::optional<TranscriptionError>& error, bool available);

    std::shared_ptr<StreamingCapableEngine> engine_;
    std::function<void()> onInstalled_;
    std::optional<bool> available_;
    bool installing_ = false;
    std::optional<QString> installError_;
};

} // namespace wf
