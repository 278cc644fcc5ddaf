#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <expected>
#include <functional>
#include <optional>

namespace wf {

// The settings a diagnostics bundle may show, already in their stored raw
// names. A whitelist: endpoints appear only as presence flags, secrets never.
struct DiagnosticsSettingsExtract {
    QString hotkeyMode = QStringLiteral("hold");
    QStringList hotkeyModifiers; // raw names, in any order
    std::optional<int> hotkeyKeycode;
    bool strictInjectionMode = false;
    bool fileLoggingEnabled = true;
    int fileLogRetentionDays = 7;
    double silenceRmsThreshold = 0.005;
    bool vadEnabled = false;
    QString smoothingBackendChoice = QStringLiteral("auto");
    QString sttMode = QStringLiteral("local");
    QString sttLocalEngine = QStringLiteral("parakeetTdtV3");
    QString sttModel; // empty: "<unset>"
    bool sttHasEndpoint = false;
    QString smoothingRemoteModel; // empty: "<unset>"
    bool smoothingRemoteHasEndpoint = false;
    bool hideDockIcon = false;
    QString waveformPosition = QStringLiteral("bottom");
    QString waveformStyle = QStringLiteral("bars");
};

// A support export: today's and yesterday's JSON-lines logs, facts about the
// machine and the build, the whitelisted settings and a German readme, zipped
// into the Downloads folder. Nothing else: no history, lexicon, audio or
// keyring item. The folder is built inside a private temporary folder that
// goes away afterwards; the archive is readable by its owner only.
//
// `create` blocks until the zip tool has finished: call it off the GUI thread.
class DiagnosticsBundle {
public:
    struct Environment {
        QString logsDir;                     // where the JSON-lines logs lie
        std::optional<QString> downloadsDir; // absent: the user's Downloads folder
        QString zipProgram = QStringLiteral("/usr/bin/zip");
        QString temporaryRoot; // empty: the system's temporary folder
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
    };

    struct Result {
        QString zipPath;
        // Paths relative to the bundle folder, in the order they were added
        // (logs, "system.json", "build.json", "settings.redacted.json", "README.md").
        QStringList payloadFiles;
    };

    struct Error {
        enum class Kind { fileSystem, downloadsUnavailable, zipLaunch, zipFailed };
        Kind kind = Kind::fileSystem;
        int status = 0; // zipFailed: the tool's exit status
        QString detail; // the path or message; zipFailed: the tool's error output
        // "zip exit 12: …", "Downloads-Verzeichnis nicht erreichbar.", …
        QString description() const;
    };

    static std::expected<Result, Error> create(const DiagnosticsSettingsExtract& settings,
                                               const Environment& environment);

    // "wort-funk-diagnose-2026-12-13-2230" for that local time.
    static QString folderName(const QDateTime& localTime);
    // The three documents and the readme, as they are written.
    static QJsonObject systemDocument(const DiagnosticsSettingsExtract& settings);
    static QJsonObject buildDocument();
    static QJsonObject settingsDocument(const DiagnosticsSettingsExtract& settings);
    static QString readme(const QStringList& payloadFiles, const QDateTime& now);
};

} // namespace wf
