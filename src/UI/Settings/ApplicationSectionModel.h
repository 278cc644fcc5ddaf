#pragma once

#include "Settings/Setting.h"
#include "Transcription/STTBackendConfig.h"
#include "UI/Settings/AutostartEntry.h"
#include "UI/Settings/SettingsPorts.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

namespace wf {

// "App": version, speech engine and language; the update card over the
// update port (without one, or without an update source, nothing can be
// checked); the autostart entry with its note or error; the restart.
// `engineChanged` follows the stored engine, `updateFound` the port's
// found update. GUI thread.
class ApplicationSectionModel : public QObject {
    Q_OBJECT

public:
    struct Inputs {
        Setting<STTBackendConfig> engine;
        SettingsUpdatePort* updates = nullptr;
        AutostartEntry autostart;
        std::function<void()> relaunch;
    };
    explicit ApplicationSectionModel(Inputs inputs, QObject* parent = nullptr);

    static QString version();
    QString engineText() const;

    // An update port with an update source is there.
    bool canCheck() const;
    bool automaticallyChecks() const;
    bool automaticallyInstalls() const;
    bool automaticInstallEditable(bool automaticallyChecks) const;
    QString lastCheckText() const;
    // None while no update waits.
    std::optional<QString> foundUpdateText() const;
    void setAutomaticallyChecks(bool on);
    void setAutomaticallyInstalls(bool on);
    // "Installieren …" and "Nach Updates suchen …" both ask the port to check.
    void install();
    void checkNow();

    bool autostartEnabled() const { return in_.autostart.isEnabled(); }
    // Writes or removes the autostart entry; a failure is logged and shown
    // in the note until the next attempt.
    void setAutostart(bool on);
    QString autostartNote() const;
    bool autostartFailed() const { return !autostartError_.isEmpty(); }

    void relaunch();

    static QString engineTitle();
    static QString languageTitle();
    static QString language();
    static QString updatesTitle();
    static QString installedVersion();
    static QString foundUpdateTitle();
    static QString installName();
    static QString automaticChecksTitle();
    static QString automaticInstallTitle();
    static QString checkNowName();
    static QString autostartTitle();
    static QString relaunchName();

Q_SIGNALS:
    void engineChanged();
    void updateFound();
    void autostartChanged();

private:
    Inputs in_;
    QPointer<SettingsUpdatePort> updates_;
    SettingObserver engineObserver_;
    QString autostartError_;
};

} // namespace wf
