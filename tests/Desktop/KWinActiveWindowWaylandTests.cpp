// KWin's active-window script inside the headless KDE desktop: the folder its
// file is written to is gone as soon as KWin has run the script, so no exit
// path of the application (a SIGTERM's, which ends the process without
// destroying anything, included) leaves it in the temporary folder.
#include "Desktop/FrontmostApplication.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <gtest/gtest.h>

namespace wf {
namespace {

using namespace std::chrono_literals;

// What the folder holds, for the failure message; empty when nothing.
QStringList leftIn(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

bool emptiedWithin(const QString& folder, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!leftIn(folder).isEmpty()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

TEST(KWinActiveWindowTest, TheScriptsFolderIsGoneOnceKWinRanTheScript) {
    static int argc = 1;
    static char name[] = "kwin_active_window_tests";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const QByteArray before = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temporary.path()));

    // Started twice, as a restart of the tracking does: each script's folder goes.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        ASSERT_TRUE(startKWinActiveWindowTracking()) << "KWin did not take the active-window script";
        EXPECT_TRUE(emptiedWithin(temporary.path(), 20s))
            << "left in the temporary folder: "
            << leftIn(temporary.path()).join(QLatin1Char(' ')).toStdString();
        stopKWinActiveWindowTracking();
        EXPECT_TRUE(leftIn(temporary.path()).isEmpty());
    }
    qputenv("TMPDIR", before);
}

} // namespace
} // namespace wf
