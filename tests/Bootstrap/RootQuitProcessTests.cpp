// Quit and logout during a dictation, on the root booted in its own process
// (wf_root_quit_harness): SIGTERM, SIGINT and SIGHUP while the speech engine
// works on a dictation for 30 s, and while a remote Layer-3 endpoint keeps it
// waiting, end the process with the signal's status within the quit's bound,
// say in the log how many recordings were kept, and the next start lists the
// dictation in the history with its recording held for "Erneut
// transkribieren", which then fills in its text.
#include "Foundation/Paths.h"
#include "support/LoopbackHTTPServer.h"
#include "support/SmallVolume.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QStringList>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

namespace wf {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Polls the condition every 20 ms until it holds or the limit passes. The condition is tested
// before the clock is looked at, so it runs at least once, and a condition that itself blocks can
// stretch the wait past the limit. Conditions that call Harness::output() or Harness::entries()
// also drain the process's output on each round.
template <class Condition> bool eventually(Condition condition, std::chrono::seconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// HOME and the XDG folders of this process, and so of the harness, in a
// fresh folder; restored after.
class PrivateHome {
public:
    // Must run before a Harness is started, because the harness copies this process's environment
    // as it stands then. Setting the variables here, and not just for the child, lets Paths in the
    // test name the same folders the harness writes to.
    PrivateHome() {
        for (const auto& [name, below] : kFolders) {
            saved_[name] = qgetenv(name);
            const QString path = dir_.path() + QLatin1Char('/') + QLatin1String(below);
            QDir().mkpath(path);
            qputenv(name, path.toLocal8Bit());
        }
        // The keyring file lies in the same folder, so every start within one test opens the same
        // keyring, and what the first start sealed can be opened by the next.
        saved_["WF_TEST_KEYRING"] = qgetenv("WF_TEST_KEYRING");
        qputenv("WF_TEST_KEYRING", (dir_.path() + QStringLiteral("/keyring.json")).toLocal8Bit());
    }
    // Puts the old values back while dir_ still exists. A Harness has to be gone by then; the
    // tests declare theirs after the PrivateHome, so it is destroyed first.
    ~PrivateHome() {
        for (const auto& [name, value] : saved_) {
            qputenv(name, value);
        }
    }
    // Hands the folder and everything in it to `uid` (its group the same).
    void giveTo(uid_t uid) const {
        // Starts with the folder itself, which the iterator does not return, and gathers all paths
        // before the first owner is changed. Changing the owner to another user needs root, so the
        // caller asks for that first.
        QStringList paths{dir_.path()};
        // Hidden is needed here: .local and .config begin with a dot and would otherwise be
        // skipped along with everything below them. System adds entries such as dangling links.
        QDirIterator below(dir_.path(), QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                           QDirIterator::Subdirectories);
        while (below.hasNext()) {
            paths << below.next();
        }
        for (const QString& path : paths) {
            // lchown changes a symbolic link itself and not the file it points to, so nothing
            // outside the folder changes hands. A failure is recorded and the remaining paths are
            // still tried.
            EXPECT_EQ(::lchown(QFile::encodeName(path).constData(), uid, uid), 0) << path.toStdString();
        }
    }
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

private:
    // The XDG folders lie below the private HOME, so a path built from HOME and one built from an
    // XDG variable end up in the same tree. mkpath creates the parents, so the order of the rows
    // does not matter.
    static constexpr std::pair<const char*, const char*> kFolders[] = {
        {"HOME", "home"},
        {"XDG_DATA_HOME", "home/.local/share"},
        {"XDG_CONFIG_HOME", "home/.config"},
        {"XDG_STATE_HOME", "home/.local/state"}};
    test::TempDir dir_;
    // Keyed by pointer, so entries are told apart by address and not by text. That works because
    // the keys are string literals, each entered from one place; a lookup with an equal text from
    // elsewhere need not find its entry.
    std::map<const char*, QByteArray> saved_;
};

// One start of the harness, its output collected while the test waits.
class Harness {
public:
    // Starts from this process's environment, which carries the PrivateHome folders, and lays the
    // given values over it. A test can thus move a single folder, as the full-volume test does
    // with XDG_DATA_HOME.
    explicit Harness(const std::map<QString, QString>& environment) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, value] : environment) {
            env.insert(name, value);
        }
        process_.setProcessEnvironment(env);
        // Standard error is merged in, so one text holds both the harness's answers and what the
        // application logs there. The parsers below therefore have to step over foreign lines
        // between the answers.
        process_.setProcessChannelMode(QProcess::MergedChannels);
        // The path of the harness comes from the environment variable WF_ROOT_QUIT_HARNESS.
        // Nothing is checked here: a program that does not start shows up as a wait for "ready"
        // that runs out.
        process_.start(QString::fromLocal8Bit(qgetenv("WF_ROOT_QUIT_HARNESS")), {});
    }
    // A harness still running at the end of its scope is killed with SIGKILL, which skips the
    // application's quit altogether. A test that needs the quit's effects on disk must send its
    // signal and call waitExit before the scope closes. Waiting for the end keeps the process from
    // writing into a folder that is being torn down.
    ~Harness() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    // The test runs no event loop, so output arrives just when this is called: it waits up to 20
    // ms for something to read and appends it. The reference returned is to the one growing text,
    // so a later call changes what an earlier caller sees through it.
    const QString& output() {
        process_.waitForReadyRead(20);
        output_ += QString::fromUtf8(process_.readAll());
        return output_;
    }
    // Searches everything said since the start, so a text that already appeared counts at once. To
    // wait for the answer to a repeated command, note the length of the output before sending and
    // search from there, as banner() and entries() do.
    bool waitFor(const QString& text, std::chrono::seconds limit = 60s) {
        return eventually([&] { return output().contains(text); }, limit);
    }
    void send(const QString& line) {
        process_.write((line + QLatin1Char('\n')).toUtf8());
        // Without an event loop the written bytes would stay in the process object's buffer, so
        // they are pushed out here before the test goes on.
        process_.waitForBytesWritten(5000);
    }
    qint64 pid() const { return process_.processId(); }
    // The exit status, or none when it did not end within `limit`.
    std::optional<int> waitExit(std::chrono::seconds limit) {
        if (!process_.waitForFinished(static_cast<int>(std::chrono::milliseconds(limit).count()))) {
            return std::nullopt;
        }
        // Collects what the process wrote last, between the final read and its end. The assertions
        // on the quit's closing messages depend on it.
        output();
        // A process ended by a signal it did not handle counts as a crash and gives -1. An
        // expected 143 therefore proves that the application handled SIGTERM and exited by itself
        // with 128 + 15.
        if (process_.exitStatus() != QProcess::NormalExit) {
            return -1;
        }
        return process_.exitCode();
    }

    // The banner standing now: "<message> | <detail>", or "none".
    QString banner() {
        // The length before the command marks where the answer can begin, so an earlier banner
        // line is not taken for this one.
        const qsizetype from = output().size();
        send(QStringLiteral("banner"));
        qsizetype at = -1;
        // Waits for the line break as well, since a read can end in the middle of the line and
        // would cut the message short.
        if (!eventually([&] {
                at = output().indexOf(QStringLiteral("banner "), from);
                return at >= 0 && output().indexOf(QLatin1Char('\n'), at) > at;
            })) {
            return {};
        }
        const qsizetype end = output().indexOf(QLatin1Char('\n'), at);
        // The 7 is the length of "banner " with its space. For "banner none" starting at 0 the
        // line break is at 11, so 4 characters from position 7 are taken: "none".
        return output().mid(at + 7, end - at - 7).trimmed();
    }
    // Every banner the user reaches by closing the one in front, in order.
    QStringList bannersOneByOne() {
        // Reading the list uses it up: each banner is closed to reach the one behind it, so
        // afterwards the ones returned no longer stand in the application.
        QStringList seen;
        // Eight rounds are the ceiling, so a banner that keeps coming back cannot hold the test
        // forever. Normally the loop ends earlier, at "none".
        for (int i = 0; i < 8; ++i) {
            const QString shown = banner();
            if (shown.isEmpty() || shown == QStringLiteral("none")) {
                break;
            }
            seen << shown;
            const qsizetype from = output().size();
            send(QStringLiteral("close banner"));
            if (!eventually([&] { return output().indexOf(QStringLiteral("banner closed"), from) >= 0; })) {
                break;
            }
        }
        return seen;
    }

    // One "entry" line of the harness, decoded. The decision is "-" for a row that has none, and
    // held tells whether the application still has the row's audio for a re-transcription.
    struct Entry {
        QString id;
        QString decision;
        bool held = false;
        QString processed;
    };
    // The history as the harness lists it now.
    std::vector<Entry> entries() {
        // The rows are read after the closing "entries end" has arrived, so a half-received list
        // is not parsed. An answer that does not come within the limit gives an empty list, like
        // an empty history.
        const qsizetype from = output().size();
        send(QStringLiteral("entries"));
        if (!eventually([&] { return output().indexOf(QStringLiteral("entries end"), from) >= 0; })) {
            return {};
        }
        std::vector<Entry> found;
        for (const QString& line : output().mid(from).split(QLatin1Char('\n'))) {
            // The text travels as base64 and so contains no space that would split it. A row
            // without text ends in a space that trimming removes, leaving four words: "entry", id,
            // decision, held. That is why four words are enough and a fifth is looked for
            // separately.
            const QStringList parts = line.trimmed().split(QLatin1Char(' '));
            if (parts.size() >= 4 && parts[0] == QLatin1String("entry")) {
                found.push_back({parts[1], parts[2], parts[3] == QLatin1String("1"),
                                 parts.size() > 4
                                     ? QString::fromUtf8(QByteArray::fromBase64(parts[4].toLatin1()))
                                     : QString()});
            }
        }
        return found;
    }

private:
    QProcess process_;
    QString output_;
};

// Gathers the records of one event from all log files, in file name order. Earlier starts in the
// same home are included, so an expected count covers every start so far and not just the last
// one.
std::vector<Json> logRecords(const std::string& event) {
    std::vector<Json> records;
    const QDir logs(Paths::logsDir());
    for (const QString& name :
         logs.entryList({QStringLiteral("wortfunk-*.jsonl")}, QDir::Files, QDir::Name)) {
        QFile file(logs.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        for (const QByteArray& line : file.readAll().split('\n')) {
            // With exceptions switched off, a line that is not complete JSON comes back as
            // discarded and is skipped. This covers the empty piece after the last line break and
            // a line still being written.
            Json record = Json::parse(line.constData(), line.constData() + line.size(), nullptr, false);
            if (!record.is_discarded() && record.value("event", std::string()) == event) {
                records.push_back(std::move(record));
            }
        }
    }
    return records;
}

// Runs a desktop tool and returns its trimmed standard output.
QString runTool(const QString& program, const QStringList& arguments) {
    // Neither a failed start nor the exit status is reported: both leave whatever was printed,
    // possibly nothing. Callers take an empty text as "no such window".
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// How many colours the window `id` shows on the display now (0 when it
// cannot be read): one or two for a window whose text is not painted.
int distinctColours(const QString& id) {
    QProcess grab;
    grab.start(QStringLiteral("import"), {QStringLiteral("-window"), id, QStringLiteral("png:-")});
    grab.waitForFinished(10000);
    // An unreadable grab gives a null image with width and height 0, so the loops do not run and
    // the count is 0. Painted text raises the count because its smoothed edges add shades between
    // text and background.
    const QImage image = QImage::fromData(grab.readAllStandardOutput(), "PNG");
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            colours.insert(image.pixel(x, y));
        }
    }
    return static_cast<int>(colours.size());
}

// 30 s is far beyond the quit's bound of 5 s, so a dictation in the engine cannot finish while the
// quit waits for it.
std::map<QString, QString> slow() {
    return {{QStringLiteral("WF_TEST_STT_SECONDS"), QStringLiteral("30")}};
}

// With 0 s the engine's waiting loop ends at once and the text comes back immediately. The starts
// that re-transcribe need this: six rows at 30 s each would not fit into the 60 s the tests wait.
std::map<QString, QString> quick() {
    return {{QStringLiteral("WF_TEST_STT_SECONDS"), QStringLiteral("0")}};
}

// Counts the files directly in the folder. One moved aside into the subfolder "unreadable" no
// longer counts, so this also shows that nothing was moved. The folder is looked up through this
// process's Paths, so the harness must run with the same ones.
int keptFiles() {
    return static_cast<int>(QDir(Paths::appSupport() + QStringLiteral("/pending-audio"))
                                .entryList({QStringLiteral("*.audio")}, QDir::Files)
                                .size());
}

// The exit status is 128 plus the signal's number, as a shell reports it: SIGTERM 15 gives 143,
// SIGINT 2 gives 130, SIGHUP 1 gives 129.
struct QuitCase {
    const char* name;
    int signal;
    int exitStatus;
    bool duringLayer3; // else during speech-to-text
};

class RootQuitProcessTest : public ::testing::TestWithParam<QuitCase> {
protected:
    PrivateHome home_;
};

TEST_P(RootQuitProcessTest, SignalDuringALongDictationKeepsItForTheNextStart) {
    const QuitCase& c = GetParam();
    // The Layer-3 endpoint reads the request and never answers.
    test::LoopbackHTTPServer stalled([](const test::LoopbackHTTPServer::Request&) {
        test::LoopbackHTTPServer::Response response;
        response.stall = true;
        return response;
    });
    // For the Layer-3 cases the engine answers at once, so that the dictation gets past
    // speech-to-text and hangs at the endpoint. In the others the engine itself is what takes 30
    // s.
    std::map<QString, QString> first{
        {QStringLiteral("WF_TEST_STT_SECONDS"), c.duringLayer3 ? QStringLiteral("0") : QStringLiteral("30")}};
    if (c.duringLayer3) {
        first[QStringLiteral("WF_TEST_LAYER3_ENDPOINT")] = stalled.base() + QStringLiteral("/v1");
    }
    QString kept;
    {
        Harness app(first);
        ASSERT_TRUE(app.waitFor(QStringLiteral("ready"))) << app.output().toStdString();
        app.send(QStringLiteral("dictate"));
        ASSERT_TRUE(app.waitFor(QStringLiteral("transcribing"))) << app.output().toStdString();
        if (c.duringLayer3) {
            // "transcribing" is said when the engine is called, which is too early for these
            // cases. A request seen by the server proves the dictation has reached Layer 3.
            ASSERT_TRUE(eventually([&] { return !stalled.requests().empty(); }))
                << app.output().toStdString();
        }
        // The recording is on disk before the engine or the endpoint answers.
        EXPECT_TRUE(eventually([] { return keptFiles() == 1; }));

        const auto signalled = std::chrono::steady_clock::now();
        ASSERT_EQ(::kill(static_cast<pid_t>(app.pid()), c.signal), 0);
        const auto status = app.waitExit(20s);
        ASSERT_TRUE(status) << app.output().toStdString();
        EXPECT_EQ(*status, c.exitStatus) << app.output().toStdString();
        // The quit's bound (5 s), not the engine's 30 s.
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, 15s);
        EXPECT_TRUE(
            app.output().contains(QStringLiteral("kept 1 (listed in the history at the next start), lost 0")))
            << app.output().toStdString();
        EXPECT_TRUE(app.output().contains(QStringLiteral("1 Diktat wurde beim Beenden abgebrochen.")))
            << app.output().toStdString();
    }
    // Read after the harness has ended, so the quit's record is in the file and needs no polling.
    // The later check on the running second start has to poll.
    const auto quitRecords = logRecords("lifecycle.quit.runsKept");
    ASSERT_EQ(quitRecords.size(), 1u);
    EXPECT_EQ(quitRecords[0]["meta"].value("kept", std::string()), "1");
    EXPECT_EQ(keptFiles(), 1);

    // The next start: one row, no text, its recording held; a
    // re-transcription fills in the text and the file goes.
    Harness again(quick());
    // This start says "ready" after the first listing of kept recordings is done, so the row can
    // be asked for straight away.
    ASSERT_TRUE(again.waitFor(QStringLiteral("ready"))) << again.output().toStdString();
    auto entries = again.entries();
    ASSERT_EQ(entries.size(), 1u) << again.output().toStdString();
    EXPECT_EQ(entries[0].decision, QStringLiteral("quit-aborted"));
    EXPECT_TRUE(entries[0].held);
    EXPECT_TRUE(entries[0].processed.isEmpty());
    // The log file is written on the sink's own queue, after the row is listed.
    EXPECT_TRUE(eventually([] { return logRecords("transcribe.keptAudio.restored").size() == 1u; }));
    // What the quit said is said again, once.
    EXPECT_TRUE(again.banner().contains(QStringLiteral("1 Diktat wurde beim letzten Beenden abgebrochen.")))
        << again.output().toStdString();
    // The report file carries the message from the quit to the next start. Once shown it must be
    // gone, or every later start would repeat it.
    EXPECT_FALSE(QFileInfo::exists(Paths::stateDir() + QStringLiteral("/quit-report.json")));

    again.send(QStringLiteral("retranscribe ") + entries[0].id);
    // The request is answered by nothing but its effect, so the history is asked again until the
    // text is there. The size stays part of the condition because the text must fill the existing
    // row and not add a second.
    ASSERT_TRUE(eventually([&] {
        entries = again.entries();
        return entries.size() == 1 && !entries[0].processed.isEmpty();
    })) << again.output().toStdString();
    EXPECT_FALSE(entries[0].held);
    EXPECT_TRUE(eventually([] { return keptFiles() == 0; }));
    ::kill(static_cast<pid_t>(again.pid()), SIGTERM);
    EXPECT_EQ(again.waitExit(20s), 143);
}

INSTANTIATE_TEST_SUITE_P(Signals, RootQuitProcessTest,
                         ::testing::Values(QuitCase{"TermDuringTranscription", SIGTERM, 143, false},
                                           QuitCase{"IntDuringTranscription", SIGINT, 130, false},
                                           QuitCase{"HupDuringTranscription", SIGHUP, 129, false},
                                           QuitCase{"TermDuringLayer3", SIGTERM, 143, true},
                                           QuitCase{"IntDuringLayer3", SIGINT, 130, true},
                                           QuitCase{"HupDuringLayer3", SIGHUP, 129, true}),
                         [](const ::testing::TestParamInfo<QuitCase>& info) {
                             return std::string(info.param.name);
                         });

// Each test gets a fresh home, so its counts of files, rows and log records start from zero. An
// ASSERT inside the shared helpers leaves just the helper; the test itself goes on with the
// failure recorded.
class RootQuitKeepTest : public ::testing::Test {
protected:
    // Starts the harness with a slow engine, dictates `count` times and waits
    // until the first is in the engine and every recording is on disk.
    static void dictateInFlight(Harness& app, int count) {
        ASSERT_TRUE(app.waitFor(QStringLiteral("ready"))) << app.output().toStdString();
        for (int i = 0; i < count; ++i) {
            app.send(QStringLiteral("dictate"));
        }
        ASSERT_TRUE(app.waitFor(QStringLiteral("transcribing"))) << app.output().toStdString();
        // The count must match exactly, so the folder has to be empty before the first dictation.
        // Waiting for the files keeps a signal from arriving before the recordings are written.
        ASSERT_TRUE(eventually([&] { return keptFiles() == count; })) << app.output().toStdString();
    }

    // Every row of the next start re-transcribes into text, and its file goes.
    static void everyRowReTranscribes(Harness& again, std::size_t rows) {
        // The harness passed in must use the quick engine. All requests are sent first and then
        // waited for together, so this also covers several re-transcriptions queued at once.
        auto entries = again.entries();
        ASSERT_EQ(entries.size(), rows) << again.output().toStdString();
        for (const auto& entry : entries) {
            EXPECT_EQ(entry.decision, QStringLiteral("quit-aborted"));
            EXPECT_TRUE(entry.held) << "offered for re-transcription";
            again.send(QStringLiteral("retranscribe ") + entry.id);
        }
        EXPECT_TRUE(eventually([&] {
            entries = again.entries();
            return std::ranges::all_of(entries, [](const auto& entry) { return !entry.processed.isEmpty(); });
        })) << again.output().toStdString();
        EXPECT_TRUE(eventually([] { return keptFiles() == 0; }));
    }

    PrivateHome home_;
};

TEST_F(RootQuitKeepTest, AFullDataVolumeAtQuitSaysTheDictationIsLost) {
    test::SmallVolume volume;
    if (volume.path().isEmpty()) {
        GTEST_SKIP() << "needs scripts/with-small-volume";
    }
    auto environment = slow();
    // Only the data folder moves to the small volume; HOME and the other folders stay in the
    // private home. The second start below uses the same environment and so finds the same data.
    environment[QStringLiteral("XDG_DATA_HOME")] = volume.file(QStringLiteral("data"));
    {
        Harness app(environment);
        ASSERT_TRUE(app.waitFor(QStringLiteral("ready"))) << app.output().toStdString();
        // Filled after "ready", so the start itself still has room for its files and the first
        // thing to fail is keeping the recording.
        ASSERT_TRUE(volume.fill());
        app.send(QStringLiteral("dictate"));
        ASSERT_TRUE(app.waitFor(QStringLiteral("transcribing"))) << app.output().toStdString();
        // The signal must come after the attempt to keep the audio has failed. Otherwise the quit
        // could meet a recording whose fate is still open.
        ASSERT_TRUE(app.waitFor(QStringLiteral("audio kept for the run failed")))
            << app.output().toStdString();
        ASSERT_EQ(::kill(static_cast<pid_t>(app.pid()), SIGTERM), 0);
        EXPECT_EQ(app.waitExit(20s), 143) << app.output().toStdString();
        EXPECT_TRUE(
            app.output().contains(QStringLiteral("1 Diktat ging beim Beenden verloren: kein Speicherplatz.")))
            << app.output().toStdString();
        EXPECT_FALSE(app.output().contains(QStringLiteral("wurde beim Beenden abgebrochen")))
            << "nothing is promised for the next start";
        // The log file lies on the full volume too: the system log has the line.
        EXPECT_TRUE(app.output().contains(
            QStringLiteral("kept 0 (listed in the history at the next start), lost 1 (no space)")))
            << app.output().toStdString();
    }
    // The next start says it again, as an error.
    volume.makeRoom();
    Harness again(environment);
    ASSERT_TRUE(again.waitFor(QStringLiteral("ready"))) << again.output().toStdString();
    EXPECT_TRUE(again.banner().contains(
        QStringLiteral("1 Diktat ging beim letzten Beenden verloren: kein Speicherplatz.")))
        << again.output().toStdString();
}

// The run ends inside the quit's 5 s without a text — the remote request
// times out, or the engine answers an empty text: it ends as its row
// ("stt-failed", "stt-empty"), and its recording stays for "Erneut
// transkribieren" at the next start, as one the quit cut short does.
TEST_F(RootQuitKeepTest, ARunThatEndsWithoutATextInsideTheQuitsWaitKeepsItsRecording) {
    // The left name is the harness switch that makes the engine end without a text, the right one
    // the decision the row must carry at the next start.
    const std::pair<const char*, const char*> cases[] = {{"WF_TEST_STT_FAIL", "stt-failed"},
                                                         {"WF_TEST_STT_EMPTY", "stt-empty"}};
    for (const auto& [how, decision] : cases) {
        SCOPED_TRACE(decision);
        // Both cases share one home. Without clearing it the second would find the first one's row
        // and log record as well, and the counts of 1 would not hold.
        for (const QString& folder : {Paths::appSupport(), Paths::stateDir(), Paths::logsDir()}) {
            QDir(folder).removeRecursively();
        }
        {
            // 2 s is long enough for the signal to find the dictation in the engine and short
            // enough for it to end within the quit's 5 s.
            Harness app({{QStringLiteral("WF_TEST_STT_SECONDS"), QStringLiteral("2")},
                         {QString::fromLatin1(how), QStringLiteral("1")}});
            dictateInFlight(app, 1);
            const auto signalled = std::chrono::steady_clock::now();
            ASSERT_EQ(::kill(static_cast<pid_t>(app.pid()), SIGTERM), 0);
            EXPECT_EQ(app.waitExit(20s), 143) << app.output().toStdString();
            EXPECT_LT(std::chrono::steady_clock::now() - signalled, 9s);
            EXPECT_TRUE(
                app.output().contains(QStringLiteral("1 Diktat lieferte beim Beenden keinen Text. Die "
                                                     "Aufnahme steht beim nächsten Start im Verlauf")))
                << app.output().toStdString();
        }
        EXPECT_EQ(keptFiles(), 1);
        const auto quitRecords = logRecords("lifecycle.quit.runsKept");
        ASSERT_EQ(quitRecords.size(), 1u);
        // A run that ended without a text is counted under "discardsKept", apart from the runs the
        // quit cut short, which are counted under "kept".
        EXPECT_EQ(quitRecords[0]["meta"].value("discardsKept", std::string()), "1");

        Harness again(quick());
        ASSERT_TRUE(again.waitFor(QStringLiteral("ready"))) << again.output().toStdString();
        EXPECT_TRUE(
            again.banner().contains(QStringLiteral("1 Diktat lieferte beim letzten Beenden keinen Text.")))
            << again.output().toStdString();
        auto entries = again.entries();
        ASSERT_EQ(entries.size(), 1u) << again.output().toStdString();
        EXPECT_EQ(entries[0].decision, QString::fromLatin1(decision));
        EXPECT_TRUE(entries[0].held) << "offered for re-transcription";
        again.send(QStringLiteral("retranscribe ") + entries[0].id);
        ASSERT_TRUE(eventually([&] {
            entries = again.entries();
            return entries.size() == 1 && !entries[0].processed.isEmpty();
        })) << again.output().toStdString();
        EXPECT_TRUE(eventually([] { return keptFiles() == 0; }));
        ::kill(static_cast<pid_t>(again.pid()), SIGTERM);
        // The process must have ended before the next round removes the folders it works in.
        EXPECT_EQ(again.waitExit(20s), 143);
    }
}

TEST_F(RootQuitKeepTest, ASecondSignalDuringTheQuitWaitCleansUpOnceWithTheFirstStatus) {
    Harness app(slow());
    dictateInFlight(app, 1);
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(static_cast<pid_t>(app.pid()), SIGTERM), 0);
    // Half a second puts the second signal well inside the 5 s wait. SIGHUP alone would give 129,
    // so the 143 expected below shows that the first signal decides the status.
    std::this_thread::sleep_for(500ms);
    ::kill(static_cast<pid_t>(app.pid()), SIGHUP);
    EXPECT_EQ(app.waitExit(20s), 143) << app.output().toStdString();
    // One wait of the quit's bound, not two.
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 9s);
    // The time limit above already tells one wait from two, since 5 s twice would take 10 s and
    // the limit is 9 s. Counting the message confirms it directly.
    EXPECT_EQ(app.output().count(QStringLiteral("waiting up to 5000 ms for")), 1)
        << app.output().toStdString();
    EXPECT_EQ(logRecords("lifecycle.signal.received").size(), 1u);
    EXPECT_EQ(logRecords("lifecycle.signal.repeated").size(), 1u);
    EXPECT_EQ(logRecords("lifecycle.signal.cleanup").size(), 1u);
    const auto quitRecords = logRecords("lifecycle.quit.runsKept");
    ASSERT_EQ(quitRecords.size(), 1u);
    EXPECT_EQ(quitRecords[0]["meta"].value("kept", std::string()), "1");
    EXPECT_EQ(keptFiles(), 1) << "the recording the quit promised is still there";
}

TEST_F(RootQuitKeepTest, TheDisplayLostDuringTheQuitWaitEndsTheCleanUpWithTheFirstStatus) {
    Harness app(slow());
    dictateInFlight(app, 1);
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(static_cast<pid_t>(app.pid()), SIGHUP), 0);
    // The command has to arrive while the quit is waiting. It is still read then because the
    // quit's wait keeps running events.
    ASSERT_TRUE(app.waitFor(QStringLiteral("waiting up to 5000 ms for"))) << app.output().toStdString();
    // Qt ends the process with 1 once the warning is reported.
    app.send(QStringLiteral("display lost"));
    // The harness calls exit(1) here, so a status of 1 would mean that the lost display had won.
    // 129 is 128 + 1 for the SIGHUP that came first.
    EXPECT_EQ(app.waitExit(20s), 129) << app.output().toStdString();
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 9s) << "what was left of the one wait";
    EXPECT_EQ(app.output().count(QStringLiteral("waiting up to 5000 ms for")), 1)
        << app.output().toStdString();
    // The lost display is logged as a repeated signal, and the clean-up is still carried out a
    // single time.
    EXPECT_EQ(logRecords("lifecycle.signal.repeated").size(), 1u);
    EXPECT_EQ(logRecords("lifecycle.signal.cleanup").size(), 1u);
    const auto quitRecords = logRecords("lifecycle.quit.runsKept");
    ASSERT_EQ(quitRecords.size(), 1u);
    EXPECT_EQ(quitRecords[0]["meta"].value("kept", std::string()), "1");
    EXPECT_TRUE(app.output().contains(QStringLiteral("1 Diktat wurde beim Beenden abgebrochen.")))
        << app.output().toStdString();
    EXPECT_EQ(keptFiles(), 1);
}

TEST_F(RootQuitKeepTest, SixKeptRecordingsAreSixRowsThatReTranscribe) {
    {
        Harness app(slow());
        // One recording is in the engine and the other five wait behind it; all six are on disk
        // before the signal, and the quit must account for each.
        dictateInFlight(app, 6);
        ASSERT_EQ(::kill(static_cast<pid_t>(app.pid()), SIGTERM), 0);
        EXPECT_EQ(app.waitExit(20s), 143) << app.output().toStdString();
        EXPECT_TRUE(app.output().contains(QStringLiteral("6 Diktate wurden beim Beenden abgebrochen.")))
            << app.output().toStdString();
    }
    Harness again(quick());
    ASSERT_TRUE(again.waitFor(QStringLiteral("ready"))) << again.output().toStdString();
    everyRowReTranscribes(again, 6);
}

TEST_F(RootQuitKeepTest, KeptWithoutTheKeyringItOpensWhenTheKeyringIsBack) {
    auto away = slow();
    away[QStringLiteral("WF_TEST_KEYRING_AWAY")] = QStringLiteral("1");
    {
        Harness app(away);
        dictateInFlight(app, 1);
        // With no history key to be had, the recording is sealed with a standby key, which lies in
        // the state folder and so outlives the process.
        EXPECT_TRUE(QFileInfo::exists(Paths::stateDir() + QStringLiteral("/pending-audio.key")));
        ASSERT_EQ(::kill(static_cast<pid_t>(app.pid()), SIGTERM), 0);
        EXPECT_EQ(app.waitExit(20s), 143) << app.output().toStdString();
    }
    Harness again(quick());
    ASSERT_TRUE(again.waitFor(QStringLiteral("ready"))) << again.output().toStdString();
    everyRowReTranscribes(again, 1);
    EXPECT_FALSE(QFileInfo::exists(Paths::stateDir() + QStringLiteral("/pending-audio.key")))
        << "sealed again with the history key, the standby key is gone";
}

TEST_F(RootQuitKeepTest, AHistoryKeyArrivingAfterTheStartListsWhatTheLastQuitKept) {
    {
        Harness app(slow());
        dictateInFlight(app, 1);
        ASSERT_EQ(::kill(static_cast<pid_t>(app.pid()), SIGTERM), 0);
        EXPECT_EQ(app.waitExit(20s), 143) << app.output().toStdString();
    }
    // The reverse of the test before: sealed while the keyring answered, then started without it.
    // No standby key can help, so the recording has to wait for the history key.
    auto away = quick();
    away[QStringLiteral("WF_TEST_KEYRING_AWAY")] = QStringLiteral("1");
    Harness again(away);
    ASSERT_TRUE(again.waitFor(QStringLiteral("ready"))) << again.output().toStdString();
    EXPECT_TRUE(again.entries().empty()) << "sealed with the history key, which is not there yet";
    EXPECT_EQ(keptFiles(), 1) << "waiting, not moved aside";
    again.send(QStringLiteral("keyring back"));
    // The first listing was done before "ready", with nothing to open, and is not announced. The
    // one set off by the arriving key is the second, hence "restored 2".
    ASSERT_TRUE(again.waitFor(QStringLiteral("restored 2"))) << again.output().toStdString();
    everyRowReTranscribes(again, 1);
}

// The keyring away over two starts: what the first quit cut short is
// re-transcribed at the second, whose row can only be sealed with its
// per-run key; the third start, with the keyring, reads the row's text.
TEST_F(RootQuitKeepTest, ReTranscribedWithoutTheKeyringTheRowReadsItsTextWhenTheKeyringIsBack) {
    auto away = slow();
    away[QStringLiteral("WF_TEST_KEYRING_AWAY")] = QStringLiteral("1");
    {
        Harness app(away);
        dictateInFlight(app, 1);
        ASSERT_EQ(::kill(static_cast<pid_t>(app.pid()), SIGTERM), 0);
        EXPECT_EQ(app.waitExit(20s), 143) << app.output().toStdString();
    }
    QString text;
    {
        auto stillAway = quick();
        stillAway[QStringLiteral("WF_TEST_KEYRING_AWAY")] = QStringLiteral("1");
        Harness again(stillAway);
        ASSERT_TRUE(again.waitFor(QStringLiteral("ready"))) << again.output().toStdString();
        auto entries = again.entries();
        ASSERT_EQ(entries.size(), 1u) << again.output().toStdString();
        ASSERT_TRUE(entries[0].held);
        again.send(QStringLiteral("retranscribe ") + entries[0].id);
        ASSERT_TRUE(eventually([&] {
            entries = again.entries();
            return entries.size() == 1 && !entries[0].processed.isEmpty();
        })) << again.output().toStdString();
        text = entries[0].processed;
        // Waits for the log line that the texts were stored beside the recording. A signal sent
        // earlier could end the process before they are on disk.
        ASSERT_TRUE(again.waitFor(QStringLiteral("its texts are kept with its recording")))
            << again.output().toStdString();
        // Elsewhere the file goes once the row has its text. Here it must stay, because it holds
        // the one copy of the text that a later start can open.
        EXPECT_EQ(keptFiles(), 1) << "the row's text would die with this process";
        ::kill(static_cast<pid_t>(again.pid()), SIGTERM);
        EXPECT_EQ(again.waitExit(20s), 143);
    }
    Harness third(quick());
    ASSERT_TRUE(third.waitFor(QStringLiteral("ready"))) << third.output().toStdString();
    const auto entries = third.entries();
    ASSERT_EQ(entries.size(), 1u) << third.output().toStdString();
    // Compared with the text read in the second start, so the third must show the same words and
    // not merely some text.
    EXPECT_EQ(entries[0].processed, text);
    EXPECT_NE(entries[0].decision, QStringLiteral("quit-aborted"));
    EXPECT_FALSE(entries[0].held);
    EXPECT_TRUE(eventually([] { return keptFiles() == 0; }));
    EXPECT_FALSE(QFileInfo::exists(Paths::stateDir() + QStringLiteral("/pending-audio.key")));
}

// The standby key deleted or damaged while the application runs without the
// keyring: the quit writes it again, its promise holds, and the recording
// opens at the next start.
TEST_F(RootQuitKeepTest, AStandbyKeyDeletedOrDamagedWhileRunningIsWrittenAgainAtTheQuit) {
    // An empty value stands for a key that is just deleted; the other is written in its place as a
    // file of 6 bytes, where a real key has 32.
    const std::pair<const char*, QByteArray> cases[] = {{"deleted", QByteArray()},
                                                        {"damaged", QByteArray("kaputt")}};
    for (const auto& [name, damage] : cases) {
        SCOPED_TRACE(name);
        // Clears history, recordings and standby key, so that each round again starts with one
        // dictation and ends with one row. The keyring file lies elsewhere and stays.
        QDir(Paths::appSupport()).removeRecursively();
        QDir(Paths::stateDir()).removeRecursively();
        auto away = slow();
        away[QStringLiteral("WF_TEST_KEYRING_AWAY")] = QStringLiteral("1");
        const QString keyPath = Paths::stateDir() + QStringLiteral("/pending-audio.key");
        {
            Harness app(away);
            dictateInFlight(app, 1);
            // Removed in both cases, so the damaged file is a new one and not the old key partly
            // written over.
            ASSERT_TRUE(QFile::remove(keyPath));
            if (!damage.isEmpty()) {
                // The file object ends with this block, which flushes and closes it. The damaged
                // key is therefore on disk before the signal is sent.
                QFile file(keyPath);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(damage);
            }
            ASSERT_EQ(::kill(static_cast<pid_t>(app.pid()), SIGTERM), 0);
            EXPECT_EQ(app.waitExit(20s), 143) << app.output().toStdString();
            EXPECT_TRUE(app.output().contains(QStringLiteral("1 Diktat wurde beim Beenden abgebrochen.")))
                << app.output().toStdString();
            EXPECT_TRUE(app.output().contains(QStringLiteral("standby key for kept audio was")))
                << app.output().toStdString();
        }
        Harness again(quick());
        ASSERT_TRUE(again.waitFor(QStringLiteral("ready"))) << again.output().toStdString();
        everyRowReTranscribes(again, 1);
        ::kill(static_cast<pid_t>(again.pid()), SIGTERM);
        EXPECT_EQ(again.waitExit(20s), 143);
    }
}

// The standby key made unreadable between two starts (mode 000, the key
// intact): the start in between neither moves the recording aside nor
// replaces the key, and says so once; with the mode put back the recording
// opens and re-transcribes. Run as a user for whom mode 000 means unreadable.
TEST_F(RootQuitKeepTest, AStandbyKeyUnreadableBetweenTwoStartsLosesNothing) {
    std::map<QString, QString> asUser;
    // Root may read a file of mode 000, which would make the test meaningless. Started as root,
    // the harness therefore runs as user 65534, who must own the home to be able to write in it.
    if (::geteuid() == 0) {
        home_.giveTo(65534);
        asUser[QStringLiteral("WF_TEST_RUN_AS")] = QStringLiteral("65534");
    }
    // Adds the user to an environment, so that every start in this test runs as the same one. When
    // the test is not run as root, asUser is empty and nothing changes.
    const auto with = [&asUser](std::map<QString, QString> environment) {
        environment.insert(asUser.begin(), asUser.end());
        return environment;
    };
    const QString keyPath = Paths::stateDir() + QStringLiteral("/pending-audio.key");
    {
        auto away = with(slow());
        away[QStringLiteral("WF_TEST_KEYRING_AWAY")] = QStringLiteral("1");
        Harness app(away);
        dictateInFlight(app, 1);
        ASSERT_TRUE(QFileInfo::exists(keyPath));
        ASSERT_EQ(::kill(static_cast<pid_t>(app.pid()), SIGTERM), 0);
        EXPECT_EQ(app.waitExit(20s), 143) << app.output().toStdString();
        EXPECT_TRUE(app.output().contains(QStringLiteral("1 Diktat wurde beim Beenden abgebrochen.")))
            << app.output().toStdString();
    }
    // Read before the mode is taken away, as the reference for the check that no start in between
    // has altered the key.
    const QByteArray key = test::TempDir::read(keyPath);
    ASSERT_EQ(key.size(), 32);
    ASSERT_EQ(::chmod(QFile::encodeName(keyPath).constData(), 0), 0);
    // Runs the start both ways, since a start with the history key could be tempted to retire the
    // standby key and one without it to make a new one. Neither may happen while the key cannot be
    // read.
    for (const bool keyring : {true, false}) {
        SCOPED_TRACE(keyring ? "with the keyring" : "without it");
        auto environment = with(quick());
        if (!keyring) {
            environment[QStringLiteral("WF_TEST_KEYRING_AWAY")] = QStringLiteral("1");
        }
        Harness between(environment);
        ASSERT_TRUE(between.waitFor(QStringLiteral("ready"))) << between.output().toStdString();
        // Without it, the keyring's own notice may stand in front: the key's
        // notice waits behind it and stands once that one is closed.
        const QStringList banners = between.bannersOneByOne();
        // Counts by the beginning of the text, which covers the message and the first words of the
        // detail. Exactly one is expected: none would hide the problem, two would repeat it.
        const auto keyNotices = std::count_if(banners.begin(), banners.end(), [](const QString& banner) {
            return banner.startsWith(
                QStringLiteral("Der Schlüssel für aufbewahrte Aufnahmen ist nicht lesbar. | Die Datei"));
        });
        EXPECT_EQ(keyNotices, 1) << banners.join(QLatin1Char('\n')).toStdString();
        if (!keyring) {
            EXPECT_TRUE(std::any_of(banners.begin(), banners.end(),
                                    [](const QString& banner) {
                                        return banner.startsWith(
                                            QStringLiteral("Schlüsselbund antwortet nicht"));
                                    }))
                << "the keyring's notice is reached too: " << banners.join(QLatin1Char('\n')).toStdString();
        }
        EXPECT_TRUE(between.entries().empty()) << "waiting, not listed without its audio";
        EXPECT_EQ(keptFiles(), 1) << "not moved aside";
        EXPECT_FALSE(QFileInfo::exists(Paths::appSupport() + QStringLiteral("/pending-audio/unreadable")));
        ::kill(static_cast<pid_t>(between.pid()), SIGTERM);
        EXPECT_EQ(between.waitExit(20s), 143);
        // Checked after the end, so the whole run counts, the quit included.
        EXPECT_EQ(between.output().count(QStringLiteral("cannot be read")), 1) << "said once";
        EXPECT_EQ(test::TempDir::read(keyPath), key) << "neither replaced nor written over";
    }

    // The key's content was never touched, so giving the mode back is enough for the next start to
    // open the recording, list it and then drop the key.
    ASSERT_EQ(::chmod(QFile::encodeName(keyPath).constData(), 0600), 0);
    Harness again(with(quick()));
    ASSERT_TRUE(again.waitFor(QStringLiteral("ready"))) << again.output().toStdString();
    everyRowReTranscribes(again, 1);
    EXPECT_FALSE(QFileInfo::exists(keyPath));
}

// Thousands of kept recordings: their rows are made while the window keeps
// answering, a SIGTERM while they are made ends the process at once, and the
// next start lists every one of them.
TEST_F(RootQuitKeepTest, TwoThousandKeptRecordingsLeaveTheQuitAnswering) {
    constexpr int count = 2000;
    {
        Harness app(quick());
        ASSERT_TRUE(app.waitFor(QStringLiteral("ready"))) << app.output().toStdString();
        // Writes the recordings straight into the store, since dictating 2000 times would take too
        // long. The harness answers with the number it really kept, so one failure would give
        // "planted 1999" and the wait would run out.
        app.send(QStringLiteral("plant %1").arg(count));
        ASSERT_TRUE(app.waitFor(QStringLiteral("planted %1").arg(count), 240s)) << app.output().toStdString();
        ASSERT_EQ(::kill(static_cast<pid_t>(app.pid()), SIGTERM), 0);
        EXPECT_EQ(app.waitExit(20s), 143) << app.output().toStdString();
    }
    ASSERT_EQ(keptFiles(), count);
    {
        auto early = quick();
        // Without this, "ready" would come after all rows are made, and the signal could no longer
        // fall into the making of them.
        early[QStringLiteral("WF_TEST_READY_EARLY")] = QStringLiteral("1");
        Harness app(early);
        ASSERT_TRUE(app.waitFor(QStringLiteral("ready"))) << app.output().toStdString();
        // Gives the start time to be well into making the rows when the signal comes.
        std::this_thread::sleep_for(6s);
        const auto signalled = std::chrono::steady_clock::now();
        ASSERT_EQ(::kill(static_cast<pid_t>(app.pid()), SIGTERM), 0);
        const auto status = app.waitExit(60s);
        const auto took = std::chrono::steady_clock::now() - signalled;
        EXPECT_EQ(status, 143) << app.output().toStdString();
        // No dictation is in flight, so the quit has nothing to spend its 5 s on. The 2 s allow
        // for the step in progress but not for finishing the rows.
        EXPECT_LT(took, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    }
    Harness again(quick());
    // This start waits for the complete listing before "ready", hence the long limit. The list can
    // then be checked without polling.
    ASSERT_TRUE(again.waitFor(QStringLiteral("ready"), 240s)) << again.output().toStdString();
    const auto entries = again.entries();
    EXPECT_EQ(entries.size(), static_cast<std::size_t>(count));
    EXPECT_TRUE(std::ranges::all_of(entries, [](const auto& entry) {
        return entry.decision == QStringLiteral("quit-aborted") && entry.held;
    }));
    // Nothing was re-transcribed, so every file must still be there, even after the start that was
    // broken off midway.
    EXPECT_EQ(keptFiles(), count);
}

// The quit's report on a desktop without a notification service (a window
// manager and an XEmbed tray host, nothing else): after "Beenden" with two
// dictations in flight, the application's own window says what the quit
// waits for and then what it left, on screen while the quit waits, also with
// the main window hidden in the tray; the next start says it again.
TEST(RootQuitScreen, TheQuitSaysOnScreenWhatItLeavesWithTheMainWindowHidden) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        GTEST_SKIP() << "needs scripts/with-desktop";
    }
    PrivateHome home;
    // Gives the id of the first window on the display whose title begins with "Wird beendet", or
    // an empty text when there is none. The tool prints one id per line, and --onlyvisible leaves
    // out windows that were made but not mapped.
    const auto visibleQuitWindow = [] {
        return runTool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                   QStringLiteral("--name"), QStringLiteral("^Wird beendet")})
            .section(QLatin1Char('\n'), 0, 0);
    };
    {
        auto environment = slow();
        // Without this the harness picks the offscreen platform, and no window would reach the
        // display.
        environment[QStringLiteral("WF_TEST_WINDOWS")] = QStringLiteral("1");
        Harness app(environment);
        ASSERT_TRUE(app.waitFor(QStringLiteral("ready"))) << app.output().toStdString();
        app.send(QStringLiteral("hide window"));
        ASSERT_TRUE(app.waitFor(QStringLiteral("hidden"))) << app.output().toStdString();
        app.send(QStringLiteral("dictate"));
        app.send(QStringLiteral("dictate"));
        ASSERT_TRUE(app.waitFor(QStringLiteral("transcribing"))) << app.output().toStdString();
        ASSERT_TRUE(eventually([] { return keptFiles() == 2; })) << app.output().toStdString();
        // Taken before the quit, so that a window found later is known to come from it.
        EXPECT_TRUE(visibleQuitWindow().isEmpty());

        // This goes the way of the menu and not of a signal, so the process ends with 0 below and
        // not with 128 plus a number.
        app.send(QStringLiteral("quit"));
        // While it waits: for what, how long, and what happens then.
        ASSERT_TRUE(
            app.waitFor(QStringLiteral("on screen: Wortfunk wird beendet … | 2 Diktate laufen noch."), 20s))
            << app.output().toStdString();
        QString window;
        // The id is kept from the round in which the window was found, because the checks below
        // need it. The text can be reported slightly before the window is mapped, hence the
        // polling.
        ASSERT_TRUE(eventually([&] { return !(window = visibleQuitWindow()).isEmpty(); }, 10s))
            << "mapped on the display, not only made";
        EXPECT_GT(distinctColours(window), 8) << "its text is painted";
        EXPECT_NE(runTool(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}), window)
            << "a dictation still finishing pastes into the window that has the focus";
        // What it left, still on screen for the user to read.
        ASSERT_TRUE(
            app.waitFor(QStringLiteral("on screen: Beim Beenden ist nicht alles fertig geworden. | 2 "
                                       "Diktate wurden beim Beenden abgebrochen. Die Aufnahmen stehen beim "
                                       "nächsten Start im Verlauf"),
                        20s))
            << app.output().toStdString();
        // The report must still be mapped after its text has changed, or the user would have no
        // time to read it.
        EXPECT_FALSE(visibleQuitWindow().isEmpty());
        EXPECT_EQ(app.waitExit(30s), 0) << app.output().toStdString();
    }
    Harness again(quick());
    ASSERT_TRUE(again.waitFor(QStringLiteral("ready"))) << again.output().toStdString();
    // Compared as a whole and not by a part, so the wording for two dictations and the advice at
    // its end are both fixed here. This start shows no windows; the banner is asked for by
    // command.
    EXPECT_EQ(again.banner(),
              QStringLiteral("Beim letzten Beenden ist nicht alles fertig geworden. | 2 Diktate "
                             "wurden beim letzten Beenden abgebrochen. Die Aufnahmen stehen im "
                             "Verlauf und können erneut transkribiert werden."))
        << again.output().toStdString();
}

} // namespace
} // namespace wf
