/*
 * Collects recent logs, machine and build facts and selected settings in a folder inside a scratch
 * directory, lets the zip program pack it and copies the archive to the downloads directory.
 * create() runs the steps in a fixed order and returns an Error at the first failure; the document
 * functions only build JSON and leave the writing to it. The payload list grows as files land in
 * the folder, which is why the readme, which prints that list, is written last. The downloads
 * directory gets its archive only after zip has succeeded, so an earlier failure leaves an
 * existing one untouched.
 */
#include "Diagnostics/DiagnosticsBundle.h"

#include "Diagnostics/BuildConstants.h"
#include "Diagnostics/BuildRepro.h"
#include "Diagnostics/SystemInfo.h"
#include "Foundation/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>

namespace wf {

namespace {

// kUnknown stands for a fact that could not be determined, kUnset for a setting that was left
// empty.
const QString kUnknown = QStringLiteral("unknown");
const QString kUnset = QStringLiteral("<unset>");

QString orUnset(const QString& value) {
    return value.isEmpty() ? kUnset : value;
}

DiagnosticsBundle::Error fileError(const QString& detail) {
    return DiagnosticsBundle::Error{DiagnosticsBundle::Error::Kind::fileSystem, 0, detail};
}

// Reduces the outcome to success or failure; callers put the path, not the cause, into their
// error.
bool writeFile(const QString& path, const QByteArray& bytes) {
    return AtomicFile::write(path, bytes).has_value();
}

QByteArray jsonBytes(const QJsonObject& object) {
    // QJsonObject keeps its keys sorted.
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

// Copies `source` to `target`, which must not exist yet and is made readable
// by its owner only.
bool copyPrivately(const QString& source, const QString& target) {
    QFile in(source);
    QFile out(target);
    // The source is opened first, so an unreadable one leaves no empty target behind. NewOnly
    // makes the open fail if the target exists, and passing the permissions here means the file is
    // created with them instead of being narrowed afterwards.
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                                                   QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        return false;
    }
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(1 << 16);
        // An empty chunk before the end means a read error; without this test the loop would never
        // finish. A short write counts as failure too, and the partial copy is removed.
        if (chunk.isEmpty() || out.write(chunk) != chunk.size()) {
            out.remove();
            return false;
        }
    }
    // Pushes out what QFile still buffers, so that a late write error such as a full disk reaches
    // the caller instead of being lost in the destructor.
    return out.flush();
}

} // namespace

QString DiagnosticsBundle::Error::description() const {
    switch (kind) {
    case Kind::zipFailed:
        // arg() fills the lowest-numbered marker first. The status is a number and cannot bring in
        // a new marker, so the free-form detail can go in last.
        return QStringLiteral("zip exit %1: %2").arg(status).arg(detail);
    case Kind::downloadsUnavailable:
        return QStringLiteral("Downloads-Verzeichnis nicht erreichbar.");
    case Kind::zipLaunch:
        return QStringLiteral("zip konnte nicht gestartet werden: %1").arg(detail);
    case Kind::fileSystem:
        return QStringLiteral("Diagnose-Datei konnte nicht angelegt werden: %1").arg(detail);
    }
    // Reached only if kind holds a value outside the enumeration.
    return detail;
}

QString DiagnosticsBundle::folderName(const QDateTime& localTime) {
    // The C locale keeps digits and layout the same for every user. The name is exact to the
    // minute, so two exports within one minute share it and the later archive replaces the
    // earlier.
    return QStringLiteral("wort-funk-diagnose-") +
           QLocale::c().toString(localTime, QStringLiteral("yyyy-MM-dd-HHmm"));
}

QJsonObject DiagnosticsBundle::systemDocument(const DiagnosticsSettingsExtract& settings) {
    const BuildRepro& facts = BuildRepro::current();
    // Divides by 2^30, so 16106127360 bytes become 15 and are written as the text "15.0".
    // asprintf() uses a decimal point whatever the user's locale is; unknown memory, reported as
    // 0, shows as "0.0".
    const double ramGB = static_cast<double>(SystemInfo::physicalMemoryBytes()) / double(1ULL << 30);
    QJsonArray languages;
    for (const QString& language : QLocale::system().uiLanguages()) {
        languages.append(language);
    }
    return QJsonObject{
        {QStringLiteral("osVersion"), facts.osVersion.value_or(kUnknown)},
        {QStringLiteral("hostArchitecture"), facts.cpuArchitecture.value_or(kUnknown)},
        {QStringLiteral("hwModel"), facts.deviceModelIdentifier.value_or(kUnknown)},
        {QStringLiteral("physicalRamGB"), QString::asprintf("%.1f", ramGB)},
        {QStringLiteral("locale"), QLocale::system().name()},
        {QStringLiteral("preferredLanguages"), languages},
        {QStringLiteral("sttMode"), settings.sttMode},
        {QStringLiteral("sttLocalEngine"), settings.sttLocalEngine},
        {QStringLiteral("sttModel"), orUnset(settings.sttModel)},
        {QStringLiteral("smoothingChoice"), settings.smoothingBackendChoice},
    };
}

QJsonObject DiagnosticsBundle::buildDocument() {
    const BuildRepro& facts = BuildRepro::current();
    // BuildRepro does not carry the short version, so it is read directly here and, unlike the
    // build number and commit, is not trimmed.
    const QString shortVersion = QString::fromUtf8(BuildConstants::shortVersion());
    return QJsonObject{
        {QStringLiteral("shortVersion"), shortVersion.isEmpty() ? kUnknown : shortVersion},
        {QStringLiteral("build"), facts.buildNumber.value_or(kUnknown)},
        {QStringLiteral("gitCommitSha"), facts.gitCommitSha.value_or(kUnknown)},
        {QStringLiteral("processSessionId"), facts.sessionId.toString(QUuid::WithoutBraces).toLower()},
        {QStringLiteral("schemaVersion"), 2},
    };
}

QJsonObject DiagnosticsBundle::settingsDocument(const DiagnosticsSettingsExtract& settings) {
    // Sorts a copy, because the modifiers arrive in any order: "shift", "alt" and "alt", "shift"
    // must give the same document.
    QStringList modifiers = settings.hotkeyModifiers;
    std::sort(modifiers.begin(), modifiers.end());
    return QJsonObject{
        {QStringLiteral("hotkeyMode"),
         settings.hotkeyMode == QLatin1String("toggle") ? QStringLiteral("toggle") : QStringLiteral("hold")},
        {QStringLiteral("hotkeyModifiers"), QJsonArray::fromStringList(modifiers)},
        {QStringLiteral("hotkeyKeycode"),
         settings.hotkeyKeycode ? QJsonValue(*settings.hotkeyKeycode) : QJsonValue(QStringLiteral("<none>"))},
        {QStringLiteral("strictInjectionMode"), settings.strictInjectionMode},
        {QStringLiteral("fileLoggingEnabled"), settings.fileLoggingEnabled},
        {QStringLiteral("fileLogRetentionDays"), settings.fileLogRetentionDays},
        {QStringLiteral("silenceRmsThreshold"), settings.silenceRmsThreshold},
        {QStringLiteral("vadEnabled"), settings.vadEnabled},
        {QStringLiteral("smoothingBackendChoice"), settings.smoothingBackendChoice},
        {QStringLiteral("sttMode"), settings.sttMode},
        {QStringLiteral("sttLocalEngine"), settings.sttLocalEngine},
        {QStringLiteral("sttModel"), orUnset(settings.sttModel)},
        {QStringLiteral("sttHasEndpoint"), settings.sttHasEndpoint},
        {QStringLiteral("smoothingRemoteModel"), orUnset(settings.smoothingRemoteModel)},
        {QStringLiteral("smoothingRemoteHasEndpoint"), settings.smoothingRemoteHasEndpoint},
        {QStringLiteral("hideDockIcon"), settings.hideDockIcon},
        {QStringLiteral("waveformPosition"), settings.waveformPosition == QLatin1String("top")
                                                 ? QStringLiteral("top")
                                                 : QStringLiteral("bottom")},
        {QStringLiteral("waveformStyle"), settings.waveformStyle},
    };
}

// The creation time is given in UTC, while folder and log names use local time: at UTC+1 a bundle
// named ...-2230 says 21:30 here. The list shows what the caller has added so far, so the readme
// does not name itself.
QString DiagnosticsBundle::readme(const QStringList& payloadFiles, const QDateTime& now) {
    QStringList lines{QStringLiteral("# Wortfunk Diagnose-Bundle"),
                      QString(),
                      QStringLiteral("Erzeugt am %1.").arg(now.toUTC().toString(Qt::ISODate)),
                      QString(),
                      QStringLiteral("## Inhalt"),
                      QString()};
    for (const QString& file : payloadFiles) {
        lines << QStringLiteral("- ") + file;
    }
    lines << QString() << QStringLiteral("## Hinweis") << QString()
          << QStringLiteral("- **Kein Transkriptinhalt** in den JSONL-Logs.")
          << QStringLiteral("- **Kein API-Key** in den Settings-Auszügen (redacted-Whitelist).") << QString()
          << QStringLiteral("Bei Rückfragen das Bundle gemeinsam mit dem Bug-Report an den")
          << QStringLiteral("Entwickler weiterleiten.");
    return lines.join(QLatin1Char('\n'));
}

std::expected<DiagnosticsBundle::Result, DiagnosticsBundle::Error>
DiagnosticsBundle::create(const DiagnosticsSettingsExtract& settings, const Environment& environment) {
    // The clock is read once, so folder name, log dates and readme agree even if midnight passes
    // during the export.
    const QDateTime started = environment.now();
    const QString name = folderName(started.toLocalTime());
    const QString root = environment.temporaryRoot.isEmpty() ? QDir::tempPath() : environment.temporaryRoot;
    // The X's are replaced to form a unique name. The destructor deletes the directory with its
    // contents on each return path below, including the errors.
    QTemporaryDir scratch(root + QStringLiteral("/wortfunk-diagnose-XXXXXX"));
    if (!scratch.isValid()) {
        return std::unexpected(fileError(scratch.errorString()));
    }
    // The files go one level down, into a folder with the bundle's name, so that the archive
    // unpacks into that folder.
    const QDir bundle(scratch.filePath(name));
    if (!QDir().mkpath(bundle.path())) {
        return std::unexpected(fileError(bundle.path()));
    }

    QStringList payload;
    // Today first, then yesterday, by local date. addDays() crosses month ends: on 2026-03-01 the
    // names are wortfunk-2026-03-01.jsonl and wortfunk-2026-02-28.jsonl.
    for (const int dayOffset : {0, -1}) {
        const QString logName = QStringLiteral("wortfunk-") +
                                QLocale::c().toString(started.toLocalTime().date().addDays(dayOffset),
                                                      QStringLiteral("yyyy-MM-dd")) +
                                QStringLiteral(".jsonl");
        const QString source = QDir(environment.logsDir).filePath(logName);
        // A missing log is normal and is skipped. The empty logsDir needs its own test because
        // QDir takes an empty path as the current directory, where a file of that name could lie.
        if (environment.logsDir.isEmpty() || !QFile::exists(source)) {
            continue;
        }
        // mkpath() also succeeds when the folder exists, so the second round passes; without any
        // log, no logs folder is made. A log that exists but cannot be copied ends the export.
        if (!bundle.mkpath(QStringLiteral("logs")) ||
            !QFile::copy(source, bundle.filePath(QStringLiteral("logs/") + logName))) {
            return std::unexpected(fileError(source));
        }
        payload << QStringLiteral("logs/") + logName;
    }

    // The order here is the order in which the files appear in the payload list and the readme.
    const std::pair<QString, QJsonObject> documents[] = {
        {QStringLiteral("system.json"), systemDocument(settings)},
        {QStringLiteral("build.json"), buildDocument()},
        {QStringLiteral("settings.redacted.json"), settingsDocument(settings)},
    };
    for (const auto& [file, document] : documents) {
        if (!writeFile(bundle.filePath(file), jsonBytes(document))) {
            return std::unexpected(fileError(bundle.filePath(file)));
        }
        payload << file;
    }
    if (!writeFile(bundle.filePath(QStringLiteral("README.md")), readme(payload, started).toUtf8())) {
        return std::unexpected(fileError(bundle.filePath(QStringLiteral("README.md"))));
    }
    payload << QStringLiteral("README.md");

    // Only an absent downloadsDir falls back to the user's folder; one that is present but empty
    // is reported as unavailable below. A missing folder is created.
    const QString downloads =
        environment.downloadsDir.value_or(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
    if (downloads.isEmpty() || !QDir().mkpath(downloads)) {
        return std::unexpected(Error{Error::Kind::downloadsUnavailable, 0, downloads});
    }
    const QString archiveName = name + QStringLiteral(".zip");
    const QString scratchArchive = scratch.filePath(archiveName);

    QProcess zip;
    zip.setProgram(environment.zipProgram);
    // The folder is passed by its relative name, which the working directory set next resolves, so
    // entries start with that name and not with the scratch path. The archive lies beside the
    // folder, so zip does not pack its own output.
    zip.setArguments({QStringLiteral("-r"), QStringLiteral("-q"), scratchArchive, name});
    zip.setWorkingDirectory(scratch.path());
    zip.start();
    if (!zip.waitForStarted()) {
        return std::unexpected(Error{Error::Kind::zipLaunch, 0, zip.errorString()});
    }
    // -1 lifts the default time limit of 30 seconds, which a large log could exceed. The outcome
    // is read from the exit status and exit code below.
    zip.waitForFinished(-1);
    // Must come before the exit code, which means nothing after a crash. A crash is reported under
    // the same kind as a failed start.
    if (zip.exitStatus() != QProcess::NormalExit) {
        return std::unexpected(Error{Error::Kind::zipLaunch, 0, zip.errorString()});
    }
    if (zip.exitCode() != 0) {
        const QByteArray errorOutput = zip.readAllStandardError();
        return std::unexpected(Error{Error::Kind::zipFailed, zip.exitCode(), QString::fromUtf8(errorOutput)});
    }

    const QString archive = QDir(downloads).filePath(archiveName);
    // copyPrivately() refuses an existing target, so an archive of the same minute has to go
    // first. The result can be ignored: a file that could not be removed makes the copy fail.
    QFile::remove(archive);
    // A copy, unlike a plain rename, also works when scratch and downloads lie on different file
    // systems, and it sets the owner-only permissions itself.
    if (!copyPrivately(scratchArchive, archive)) {
        return std::unexpected(fileError(archive));
    }
    return Result{archive, payload};
}

} // namespace wf
