/*
 * Lists the files the application keeps in its folders and turns notices about them into German
 * error banners. The table in ownFiles is the single source: sideFiles filters it, and
 * fileNoticeText looks up in it what is used instead of a file. presentFileNotices first shows the
 * notices already waiting, then registers a listener that shows later ones on the main thread.
 * Both ways go through showWaitingNotices, which takes the notices from OwnFiles and builds one
 * banner for each.
 */
#include "Bootstrap/SideFiles.h"

#include "Bootstrap/AppShutdownManager.h"
#include "Bootstrap/QuitNotices.h"
#include "Dictation/EngineFeedbackPresenting.h"
#include "Dictation/PendingAudioStore.h"
#include "Foundation/MainThread.h"
#include "Foundation/OwnFiles.h"
#include "Foundation/Paths.h"
#include "History/HistoryStore.h"
#include "History/LexiconSnapshotStore.h"
#include "Hotkey/HotkeyConfigStore.h"
#include "Layer3/PromptModuleActivationStore.h"
#include "Lexicon/AliasSuggestionDecisionStore.h"
#include "Lexicon/LexiconStore.h"
#include "Logging/AppLogFileSink.h"
#include "Models/ModelInventoryStore.h"
#include "PostProcessing/Smoothing/SmoothingRemoteStore.h"
#include "Storage/JSONFileUserDefaults.h"
#include "Transcription/STTBackendStore.h"

#include <QDir>
#include <QFileInfo>

#include <chrono>

namespace wf {

// The fallback texts are in the German accusative because they follow "Wortfunk verwendet". The
// last four entries, the history, the two logs and the standby key, have the flag false and so do
// not appear in sideFiles().
std::vector<OwnFile> ownFiles() {
    return {
        {JSONFileUserDefaults::standardPath(), QStringLiteral("die Standardeinstellungen"), true},
        {HotkeyConfigStore::defaultFile(), QStringLiteral("das Standard-Tastenkürzel"), true},
        {STTBackendStore::defaultFile(), QStringLiteral("die Standard-Spracherkennung"), true},
        {SmoothingRemoteStore::defaultFile(), QStringLiteral("die Standardeinstellungen der Glättung"), true},
        {PromptModuleActivationStore::defaultFile(), QStringLiteral("die Standard-Promptmodule"), true},
        {ModelInventoryStore::defaultFile(), QStringLiteral("ein neues Verzeichnis der Modelle"), true},
        {LexiconStore::defaultFile(), QStringLiteral("eine neue Wörterbuchdatei"), true},
        {LexiconSnapshotStore::defaultFile(), QStringLiteral("eine neue Datei für die Wörterbuch-Stände"),
         true},
        {AliasSuggestionDecisionStore::defaultFile(),
         QStringLiteral("eine neue Liste der Alias-Entscheidungen"), true},
        {QuitNotices::defaultFile(), QStringLiteral("keinen Bericht vom letzten Beenden"), true},
        {HistoryStore::defaultFile(), QStringLiteral("einen neuen, leeren Verlauf"), false},
        {Paths::logsDir() + QLatin1Char('/') + AppLogFileSink::dayFileName(std::chrono::system_clock::now()),
         QStringLiteral("eine neue Protokolldatei"), false},
        {Paths::crashLogDir() + QLatin1Char('/') + QLatin1String(AppShutdownManager::crashLogName),
         QStringLiteral("eine neue Absturzprotokolldatei"), false},
        {PendingAudioStore::defaultStandbyKeyPath(), QStringLiteral("einen neuen Ersatzschlüssel"), false},
    };
}

// Keeps the table's order, so the settings file comes first; reordering the table reorders this
// list too.
QStringList sideFiles() {
    QStringList files;
    for (const OwnFile& file : ownFiles()) {
        if (file.sideFile) {
            files << file.path;
        }
    }
    return files;
}

// Three outcomes: not written, not used but still in place, and set aside under a new name.
// notWritten is tested first and makes the backup name irrelevant.
QString fileNoticeText(const QString& path, const QString& backup, const QString& because, bool notWritten) {
    const QString name = QStringLiteral("„") + QDir::toNativeSeparators(path) + QStringLiteral("“");
    if (notWritten) {
        // The texts are filled in by one arg call, which replaces all places in a single pass; a
        // "%1" inside a path or reason is not taken for a place.
        return QStringLiteral("Die Datei %1 wurde nicht geändert, weil %2; sie bleibt, wie sie ist.")
            .arg(name, because);
    }
    QString fallback = QStringLiteral("eine neue Datei an ihrer Stelle");
    // Compared by file name alone, not by folder. A name that is not in the table keeps the
    // general wording, for example a log file named for a day that has since passed.
    for (const OwnFile& file : ownFiles()) {
        if (QFileInfo(file.path).fileName() == QFileInfo(path).fileName()) {
            fallback = file.fallback;
        }
    }
    // An empty backup name means the file could not be moved, so the text names no new place.
    if (backup.isEmpty()) {
        return QStringLiteral("Die Datei %1 wird nicht verwendet, weil %2, und konnte nicht beiseitegelegt "
                              "werden; Wortfunk verwendet %3.")
            .arg(name, because, fallback);
    }
    // The backup is a bare name in the same folder: "/a/x.json" with backup "x.bak" is shown as
    // "/a/x.bak".
    const QString aside =
        QStringLiteral("„") +
        QDir::toNativeSeparators(QFileInfo(path).absolutePath() + QLatin1Char('/') + backup) +
        QStringLiteral("“");
    return QStringLiteral("Die Datei %1 wurde beiseitegelegt als %2, weil %3; Wortfunk verwendet %4.")
        .arg(name, aside, because, fallback);
}

namespace {

// Shown in turn rather than at once, so several notices do not replace each other.
void showWaitingNotices(EngineFeedbackPresenting& feedback) {
    for (const OwnFiles::Notice& notice : OwnFiles::takeNotices()) {
        EngineBanner banner;
        banner.message = notice.notWritten ? QStringLiteral("Eine Änderung wurde nicht gespeichert")
                                           : QStringLiteral("Eine Datei wurde beiseitegelegt");
        banner.kind = EngineBanner::Kind::error;
        banner.detail = fileNoticeText(notice.path, notice.backup, notice.because, notice.notWritten);
        feedback.showInTurn(banner);
    }
}

} // namespace

// The listener stays registered beyond this call, so it holds the feedback weakly and does not
// prolong its life.
void presentFileNotices(const std::shared_ptr<EngineFeedbackPresenting>& feedback) {
    showWaitingNotices(*feedback);
    OwnFiles::setListener([weak = std::weak_ptr(feedback)] {
        MainThread::post([weak] {
            // Locked only when the posted task runs, as the feedback may go between the notice and
            // the task. In that case the notices are not taken from OwnFiles.
            if (const auto feedback = weak.lock()) {
                showWaitingNotices(*feedback);
            }
        });
    });
}

} // namespace wf
