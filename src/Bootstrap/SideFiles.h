#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace wf {

class EngineFeedbackPresenting;

// One file the application keeps in its folders. Every one of them follows
// the rule of OwnFiles, for reading and writing alike: a regular file or a
// link to a regular file of the user's is used; anything else at its name is
// set aside and the user told.
struct OwnFile {
    QString path;
    // What the application uses instead when the file was set aside, as the
    // end of "Wortfunk verwendet …".
    QString fallback;
    // Rewritten whole through a temporary beside it (AtomicFile): the
    // temporaries an interrupted write left go at start.
    bool sideFile = false;
};

// Every file the application opens in its folders, in one list: the settings
// and the side files (named by their stores), the lexicon and its snapshots,
// the history, today's log, the crash log, the quit report and the standby
// key of kept recordings. Recomputed on every call (today's log changes with
// the date; the folders follow the environment).
std::vector<OwnFile> ownFiles();

// "defaults.json" and every side file the application rewrites atomically, in
// the order start-up clears the temporaries an interrupted write left beside
// them (ConfigFileIO::removeStaleTemporaries).
QStringList sideFiles();

// The German banner text for a notice of OwnFiles: what happened to which
// file, why, and what the application uses instead.
QString fileNoticeText(const QString& path, const QString& backup, const QString& because, bool notWritten);

// Shows what was set aside so far as banners in turn, and from now on each
// one as it is told, on the main thread (OwnFiles::setListener). Main thread.
void presentFileNotices(const std::shared_ptr<EngineFeedbackPresenting>& feedback);

} // namespace wf
