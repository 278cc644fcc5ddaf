// The real `wortfunk` binary on a virtual desktop (window manager and tray
// host) with a private keyring and data folders: start-up phases, the window,
// the ready line, the exit on SIGTERM, and the clean-up when the display goes.
#include "AppProcessSupport.h"
#include "Bootstrap/SideFiles.h"
#include "support/PlantedEntries.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <thread>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

QString wortfunk() {
    return QString::fromLocal8Bit(qgetenv("WF_WORTFUNK"));
}

using wf::test::eventually;
using wf::test::mainWindowVisible;
using wf::test::runTool;

// Reads the program's output into `log` until it says it is ready.
bool waitReady(QProcess& app, QString& log) {
    return eventually([&] {
        app.waitForReadyRead(50);
        log += QString::fromUtf8(app.readAll());
        return log.contains(QStringLiteral("Wortfunk v4 ready"));
    });
}

TEST(AppProcess, VersionPrintsTheReportAndExitsZero) {
    QProcess process;
    process.start(wortfunk(), {"--version"});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(process.readAllStandardOutput()).contains("Wortfunk"));
}

TEST(AppProcess, StartsWithPhasesWindowAndTrayIcon) {
    QProcess app;
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(wortfunk(), {});
    ASSERT_TRUE(app.waitForStarted(10000));

    QString log;
    const QString ready = QStringLiteral("Wortfunk v4 ready");
    ASSERT_TRUE(eventually([&] {
        app.waitForReadyRead(50);
        log += QString::fromUtf8(app.readAll());
        return log.contains(ready);
    })) << qPrintable(log);

    // The window comes forward 0.15 s after launch on the dashboard.
    ASSERT_TRUE(eventually(mainWindowVisible));
    // The tray host embeds the icon: trayer gets a child window of ours.
    const QString pid = QString::number(app.processId());
    EXPECT_TRUE(eventually([&] {
        const QStringList ours = runTool("xdotool", {"search", "--pid", pid}).split('\n', Qt::SkipEmptyParts);
        return ours.size() >= 2; // the main window and the tray item
    }));

    std::this_thread::sleep_for(300ms);
    app.waitForReadyRead(50);
    log += QString::fromUtf8(app.readAll());

    QStringList phases;
    const QRegularExpression phaseLine(QStringLiteral("boot phase (\\d+)/14: (\\w+)"));
    for (auto it = phaseLine.globalMatch(log); it.hasNext();) {
        phases.append(it.next().captured(2));
    }
    EXPECT_EQ(phases, (QStringList{"prepareFilesystem", "loadSettings", "loadInventory", "buildEngines",
                                   "warmUp", "installCrypto", "wireDownloads", "installHealth",
                                   "buildPipeline", "buildBenchmark", "buildMainWindow", "buildOrchestrator",
                                   "startOrchestrator", "enforceTrust"}));
    EXPECT_EQ(log.count(ready), 1);
    EXPECT_TRUE(log.contains("accessibility trusted: 1")); // the X11 fallback works
    // Linux names only: the chord by its PC key, the tray, the keyring's own words.
    EXPECT_TRUE(log.contains(QStringLiteral("halte rechte Alt zum Diktieren. Tray-Symbol")));
    for (const char* foreign : {"Right-Option", "Dock-Icon", "OSStatus"}) {
        EXPECT_FALSE(log.contains(QString::fromLatin1(foreign))) << foreign;
    }

    app.terminate();
    ASSERT_TRUE(app.waitForFinished(10000));
    EXPECT_EQ(app.exitCode(), 143);
}

// The environment of a start in which nobody chose libgomp's waiting.
QProcessEnvironment withoutChosenWaiting() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("GOMP_SPINCOUNT"));
    env.remove(QStringLiteral("OMP_WAIT_POLICY"));
    return env;
}

// A file of /proc/<pid> as its NUL-separated parts.
QStringList procParts(qint64 pid, const char* file) {
    QFile in(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    if (!in.open(QIODevice::ReadOnly)) {
        return {};
    }
    QStringList parts;
    for (const QByteArray& part : in.readAll().split('\0')) {
        parts << QString::fromLocal8Bit(part);
    }
    if (!parts.isEmpty() && parts.last().isEmpty()) {
        parts.removeLast(); // after the last NUL
    }
    return parts;
}

QString procName(qint64 pid) {
    const QStringList parts = procParts(pid, "comm");
    return parts.isEmpty() ? QString() : parts.first().trimmed();
}

// The program that will run the engines starts itself once more with
// libgomp's short spin before main(), and stays itself: the process keeps
// its name (ps, pgrep -x, killall), its command line and its id, started
// directly as through the dynamic loader.
TEST(AppProcess, StartedOnceMoreWithTheShortSpinItKeepsItsNameAndCommandLine) {
    const QString program = QFileInfo(wortfunk()).canonicalFilePath();
    const QString loader = QStringLiteral("/lib64/ld-linux-x86-64.so.2");
    struct Start {
        const char* how;
        QString executable;
        QStringList arguments;
        QStringList commandLine;
        QString name;
    } starts[] = {
        {"directly", program, {}, {program}, QStringLiteral("wortfunk")},
        // The loader names the process after itself, as the kernel ran it.
        {"through the dynamic loader",
         loader,
         {program},
         {loader, program},
         QStringLiteral("ld-linux-x86-64")},
    };
    for (const Start& start : starts) {
        SCOPED_TRACE(start.how);
        QProcess app;
        app.setProcessEnvironment(withoutChosenWaiting());
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(start.executable, start.arguments);
        ASSERT_TRUE(app.waitForStarted(10000));
        QString log;
        ASSERT_TRUE(waitReady(app, log)) << qPrintable(log);

        const qint64 pid = app.processId();
        EXPECT_EQ(procName(pid), start.name);
        EXPECT_EQ(procParts(pid, "cmdline"), start.commandLine);
        EXPECT_TRUE(procParts(pid, "environ").contains(QStringLiteral("GOMP_SPINCOUNT=3000")))
            << "started once more with the short spin";
        if (start.name == QStringLiteral("wortfunk")) {
            EXPECT_TRUE(runTool(QStringLiteral("pgrep"), {"-x", "wortfunk"})
                            .split(QLatin1Char('\n'))
                            .contains(QString::number(pid)));
        }
        app.terminate();
        ASSERT_TRUE(app.waitForFinished(10000));
        EXPECT_EQ(app.exitCode(), 143) << qPrintable(log);
    }
}

// A start that only hands a request to the running copy (`--toggle` and a
// second start) runs no engine and is not started once more: the running
// copy (here the test, holding its lock and listening on its socket) finds
// the asking process as it was started.
TEST(AppProcess, AStartThatOnlyHandsOffIsNotStartedOnceMore) {
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);
    const QString folder = runtime.path() + QStringLiteral("/wortfunk");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray lockPath = QFile::encodeName(folder + QStringLiteral("/wortfunk.lock"));
    const int lock = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    const QByteArray socketPath = QFile::encodeName(folder + QStringLiteral("/wortfunk.socket"));
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(server, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(static_cast<std::size_t>(socketPath.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.constData(), static_cast<std::size_t>(socketPath.size()));
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(server, 4), 0);

    struct Start {
        const char* how;
        QStringList arguments;
        QString request;
    } starts[] = {
        {"--toggle", {QStringLiteral("--toggle")}, QStringLiteral("toggle\n")},
        {"a second start", {}, QStringLiteral("activate\n")},
    };
    for (const Start& start : starts) {
        SCOPED_TRACE(start.how);
        QProcessEnvironment env = withoutChosenWaiting();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        QProcess client;
        client.setProcessEnvironment(env);
        client.setProcessChannelMode(QProcess::MergedChannels);
        client.start(wortfunk(), start.arguments);
        ASSERT_TRUE(client.waitForStarted(10000));

        pollfd waiting{server, POLLIN, 0};
        ASSERT_EQ(::poll(&waiting, 1, 30000), 1) << "the start asked the running copy";
        const int peer = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(peer, 0);
        ucred credentials{};
        socklen_t length = sizeof credentials;
        ASSERT_EQ(::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &length), 0);
        EXPECT_EQ(credentials.pid, static_cast<pid_t>(client.processId()));
        // Read while the asking process waits for the answer.
        EXPECT_EQ(procName(credentials.pid), QStringLiteral("wortfunk"));
        EXPECT_EQ(procParts(credentials.pid, "cmdline"), QStringList{wortfunk()} + start.arguments);
        const QStringList environment = procParts(credentials.pid, "environ");
        EXPECT_FALSE(environment.filter(QStringLiteral("GOMP_SPINCOUNT=")).size() > 0)
            << "not started once more";
        QByteArray request;
        char buffer[64];
        pollfd readable{peer, POLLIN, 0};
        while (!request.contains('\n') && ::poll(&readable, 1, 10000) == 1) {
            const ssize_t got = ::read(peer, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            request.append(buffer, static_cast<int>(got));
        }
        EXPECT_EQ(QString::fromLatin1(request), start.request);
        [[maybe_unused]] const ssize_t written = ::write(peer, "ok\n", 3);
        ::close(peer);
        ASSERT_TRUE(client.waitForFinished(10000));
        EXPECT_EQ(client.exitCode(), 0) << qPrintable(QString::fromUtf8(client.readAll()));
    }
    ::close(server);
    ::close(lock);
}

// Every entry below `root` that another user may read, write or enter.
QStringList openToOthers(const QString& root) {
    QStringList open;
    std::error_code error;
    const std::filesystem::path top(root.toStdString());
    if (!std::filesystem::exists(top, error)) {
        return open;
    }
    const auto check = [&](const std::filesystem::path& path) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && !S_ISLNK(info.st_mode) && (info.st_mode & 077) != 0) {
            open << QStringLiteral("%1 %2")
                        .arg(QString::fromStdString(path.string()))
                        .arg(info.st_mode & 07777, 4, 8);
        }
    };
    check(top);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(top, error)) {
        check(entry.path());
    }
    return open;
}

// With the common umask 022 the data, configuration and state folders and
// everything in them are the user's alone, files an older version left
// readable included (tightened at start).
TEST(AppProcess, PrivateFilesStayPrivateUnderTheCommonUmask) {
    const QString data = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Wortfunk");
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Wortfunk");
    const QString state = qEnvironmentVariable("XDG_STATE_HOME") + QStringLiteral("/Wortfunk");
    const mode_t before = ::umask(022);
    // What an older version left: readable by everyone.
    ASSERT_TRUE(QDir().mkpath(data + QStringLiteral("/exports")));
    QFile old(data + QStringLiteral("/exports/alt.json"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("[]");
    old.close();
    ::chmod(QFile::encodeName(data + QStringLiteral("/exports")).constData(), 0755);
    ::chmod(QFile::encodeName(old.fileName()).constData(), 0644);

    QProcess app;
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(wortfunk(), {});
    ::umask(before);
    ASSERT_TRUE(app.waitForStarted(10000));
    QString log;
    ASSERT_TRUE(waitReady(app, log)) << qPrintable(log);
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(10000));

    for (const QString& root : {data, config, state}) {
        EXPECT_TRUE(QFileInfo::exists(root)) << qPrintable(root);
        EXPECT_EQ(openToOthers(root), QStringList()) << qPrintable(root);
    }
    EXPECT_TRUE(QFileInfo::exists(config + QStringLiteral("/defaults.json")));
}

TEST(AppProcess, LosingTheDisplayCleansUpLikeAHangup) {
    // A display of its own, which the test takes away.
    QProcess display;
    display.start(QStringLiteral("Xvfb"),
                  {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"});
    ASSERT_TRUE(display.waitForStarted(10000));
    QString number;
    ASSERT_TRUE(eventually([&] {
        display.waitForReadyRead(50);
        number += QString::fromUtf8(display.readAllStandardOutput());
        return number.contains(QLatin1Char('\n'));
    }));

    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + number.trimmed());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(wortfunk(), {});
    ASSERT_TRUE(app.waitForStarted(10000));
    QString log;
    ASSERT_TRUE(waitReady(app, log)) << qPrintable(log);

    display.terminate();
    ASSERT_TRUE(display.waitForFinished(10000));
    ASSERT_TRUE(app.waitForFinished(20000)) << qPrintable(log);
    log += QString::fromUtf8(app.readAll());
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 129) << qPrintable(log);
    EXPECT_TRUE(log.contains(QStringLiteral("display lost received — cleaning up and exiting with 129")))
        << qPrintable(log);
    EXPECT_TRUE(log.contains(QStringLiteral("termination clean-up done"))) << qPrintable(log);
}

// Reads "VmRSS:" of a process, in KiB; -1 when it cannot be read.
long residentKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

// Starts the binary in `env` and waits for its ready line (`ready`: it came);
// how long that took.
std::chrono::milliseconds startUntilReady(QProcess& app, const QProcessEnvironment& env, QString& log,
                                          bool& ready) {
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    const auto started = std::chrono::steady_clock::now();
    app.start(wortfunk(), {});
    ready = app.waitForStarted(10000) && waitReady(app, log);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
}

TEST(AppProcess, StartedWithTheHangupIgnoredAHangupLeavesItRunning) {
    QProcess app;
    app.setProcessChannelMode(QProcess::MergedChannels);
    // What `nohup wortfunk &` hands the process.
    app.setChildProcessModifier([] { ::signal(SIGHUP, SIG_IGN); });
    app.start(wortfunk(), {});
    ASSERT_TRUE(app.waitForStarted(10000));
    QString log;
    ASSERT_TRUE(waitReady(app, log)) << qPrintable(log);

    ASSERT_EQ(::kill(static_cast<pid_t>(app.processId()), SIGHUP), 0);
    EXPECT_FALSE(app.waitForFinished(2000)) << qPrintable(log);
    EXPECT_EQ(app.state(), QProcess::Running);

    app.terminate();
    ASSERT_TRUE(app.waitForFinished(20000));
    log += QString::fromUtf8(app.readAll());
    EXPECT_EQ(app.exitCode(), 143) << qPrintable(log);
    EXPECT_FALSE(log.contains(QStringLiteral("SIGHUP received"))) << qPrintable(log);
}

TEST(AppProcess, LinksToDevicesAndOtherOddFilesAmongKeptRecordingsAreNeverRead) {
    const QString pending = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Wortfunk/pending-audio");
    ASSERT_TRUE(QDir().mkpath(pending));
    const QString id = QStringLiteral("6f1c3c58-1d2e-4a57-9d8e-0c1a2b3c4d5e");
    ASSERT_EQ(
        ::symlink("/dev/zero", QFile::encodeName(pending + QLatin1Char('/') + id + ".audio").constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(pending + QStringLiteral("/fifo.audio")).constData(), 0600), 0);
    QFile sparse(pending + QStringLiteral("/sparse.audio"));
    ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
    ASSERT_TRUE(sparse.resize(250LL * 1024 * 1024));
    sparse.close();

    QProcess app;
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(wortfunk(), {});
    ASSERT_TRUE(app.waitForStarted(10000));
    QString log;
    ASSERT_TRUE(waitReady(app, log)) << qPrintable(log);
    // Moved aside once, not read.
    ASSERT_TRUE(eventually([&] {
        return QDir(pending + QStringLiteral("/unreadable"))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size() == 3;
    })) << qPrintable(log);
    EXPECT_TRUE(
        QDir(pending).entryList({QStringLiteral("*.audio")}, QDir::AllEntries | QDir::System).isEmpty());
    const long rss = residentKiB(app.processId());
    EXPECT_GT(rss, 0);
    EXPECT_LT(rss, 1024L * 1024) << "KiB";

    const auto signalled = std::chrono::steady_clock::now();
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(20000));
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 10s);
    log += QString::fromUtf8(app.readAll());
    EXPECT_EQ(app.exitCode(), 143) << qPrintable(log);
}

// A named pipe, a link to /dev/zero, a folder or a file of 1 GiB where the
// start reads the settings, the lexicon and the last quit's report: none
// holds the start up (the pipe is not waited for, the link not followed, the
// gigabyte not read), each is moved aside, and SIGTERM ends the run as usual.
// The time to "ready" of each start is printed beside that of a start with
// nothing planted; the gigabyte also lies there as its own earlier backup.
TEST(AppProcess, PlantedSettingsLexiconAndQuitReportNeitherStopTheStartNorTheSignal) {
    std::vector<wf::test::PlantedEntry> entries{{"nothing", 0, [](const QString&) { return true; }}};
    for (const auto& entry : wf::test::plantedEntries()) {
        entries.push_back(entry);
    }
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.name);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QString config = root.filePath(QStringLiteral("config"));
        const QString data = root.filePath(QStringLiteral("data"));
        const QString state = root.filePath(QStringLiteral("state"));
        const QStringList planted{config + QStringLiteral("/Wortfunk/defaults.json"),
                                  data + QStringLiteral("/Wortfunk/lexicon.json"),
                                  state + QStringLiteral("/Wortfunk/quit-report.json")};
        // The gigabyte comes back as it was set aside before: its backup is
        // not read to compare the two, the new one takes the next number.
        const bool backupToo = entry.type == S_IFREG;
        for (const QString& path : planted) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
            ::chmod(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), 0700);
            ASSERT_TRUE(entry.plant(path));
            if (backupToo) {
                ASSERT_TRUE(entry.plant(path + QStringLiteral(".bak-v-1")));
            }
        }

        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        env.insert(QStringLiteral("XDG_DATA_HOME"), data);
        env.insert(QStringLiteral("XDG_STATE_HOME"), state);
        env.insert(QStringLiteral("XDG_CACHE_HOME"), root.filePath(QStringLiteral("cache")));
        QString log;
        bool ready = false;
        const auto readyAfter = startUntilReady(app, env, log, ready);
        std::cout << "[ figures  ] " << entry.name << ": ready after " << readyAfter.count() << " ms\n";
        EXPECT_TRUE(ready) << qPrintable(log);

        app.terminate();
        const bool ended = app.waitForFinished(20000);
        if (!ended) {
            app.kill();
            app.waitForFinished(10000);
        }
        log += QString::fromUtf8(app.readAll());
        ASSERT_TRUE(ended) << "SIGTERM not heard\n" << qPrintable(log);
        EXPECT_EQ(app.exitCode(), 143) << qPrintable(log);

        if (entry.type == 0) {
            continue;
        }
        for (const QString& path : planted) {
            SCOPED_TRACE(path.toStdString());
            EXPECT_EQ(wf::test::entryType(path + QStringLiteral(".bak-v-1")), entry.type) << qPrintable(log);
            if (backupToo) {
                EXPECT_EQ(wf::test::entryType(path + QStringLiteral(".bak-v-1-2")), entry.type)
                    << qPrintable(log);
            }
        }
    }
}

// Every file of the application's list as a named pipe nobody writes to or
// reads from, one at a time and all at once: the start reaches "ready"
// (nothing waits on a pipe), SIGTERM ends the run with 143, and a crash
// (SIGABRT) ends the process as an abort. The time to "ready" of each start
// is printed.
TEST(AppProcess, ANamedPipeAtAnyFileOfTheListHoldsNeitherTheStartNorTheQuitNorACrash) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const std::map<QByteArray, QString> folders{
        {"XDG_CONFIG_HOME", root.filePath(QStringLiteral("config"))},
        {"XDG_DATA_HOME", root.filePath(QStringLiteral("data"))},
        {"XDG_STATE_HOME", root.filePath(QStringLiteral("state"))},
        {"XDG_CACHE_HOME", root.filePath(QStringLiteral("cache"))},
    };
    // The list as the application computes it for these folders.
    std::map<QByteArray, QByteArray> before;
    for (const auto& [name, folder] : folders) {
        before[name] = qgetenv(name.constData());
        qputenv(name.constData(), QFile::encodeName(folder));
    }
    QStringList files;
    for (const wf::OwnFile& file : wf::ownFiles()) {
        files << file.path;
    }
    for (const auto& [name, value] : before) {
        qputenv(name.constData(), value);
    }
    ASSERT_GE(files.size(), 14);

    std::vector<QStringList> runs;
    for (const QString& file : files) {
        runs.push_back({file});
    }
    runs.push_back(files);
    for (const QStringList& planted : runs) {
        const QString label = planted.size() == 1 ? QFileInfo(planted[0]).fileName() : QStringLiteral("all");
        SCOPED_TRACE(label.toStdString());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, folder] : folders) {
            env.insert(QString::fromLatin1(name), folder);
        }
        for (const int signal : {SIGTERM, SIGABRT}) {
            // Planted afresh for each run: the one before set its pipes aside.
            QDir(root.path()).removeRecursively();
            for (const QString& path : planted) {
                ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
                ::chmod(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), 0700);
                ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0) << qPrintable(path);
            }
            QProcess app;
            QString log;
            bool ready = false;
            const auto readyAfter = startUntilReady(app, env, log, ready);
            if (signal == SIGTERM) {
                std::cout << "[ figures  ] pipe at " << label.toStdString() << ": ready after "
                          << readyAfter.count() << " ms\n";
            }
            EXPECT_TRUE(ready) << qPrintable(log);

            ASSERT_EQ(::kill(static_cast<pid_t>(app.processId()), signal), 0);
            const bool ended = app.waitForFinished(20000);
            if (!ended) {
                app.kill();
                app.waitForFinished(10000);
            }
            log += QString::fromUtf8(app.readAll());
            ASSERT_TRUE(ended) << (signal == SIGTERM ? "SIGTERM" : "SIGABRT") << " did not end the run\n"
                               << qPrintable(log);
            if (signal == SIGTERM) {
                EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
                EXPECT_EQ(app.exitCode(), 143) << qPrintable(log);
            } else {
                EXPECT_EQ(app.exitStatus(), QProcess::CrashExit) << qPrintable(log);
            }
        }
    }
}

} // namespace
