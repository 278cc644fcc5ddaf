/*
 * Runs the download helper against a local HTTPS hub with scripted faults and checks what it
 * returns, what it requests and which files it leaves. The usual path is a partial file ending in
 * `.tmp`, filled over one or more requests, checked against its digest and then moved to the final
 * name. The fixture holds the hub, the options and the reported states, and tests that loop over
 * rows must reset what the previous row left behind. The last tests call the digest, install and
 * retry steps directly, without a hub.
 */
#include "Models/DownloadPrinters.h"
#include "Models/StreamingDownloadHelper.h"
#include "support/EventLog.h"
#include "support/TempDir.h"
#include "support/TestModelHub.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <arpa/inet.h>
#include <csignal>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace wf {
namespace {

using namespace std::chrono_literals;
using test::TestModelHub;
using Fault = TestModelHub::Fault;

// Gives lowercase hex. The helper compares digests exactly, so the case matters wherever this
// value is used as a pin.
QString sha256(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

const QString kPath = QStringLiteral("/acme/repo/resolve/main/model.bin");

class StreamingDownload : public ::testing::Test {
public:
    std::unique_ptr<TestModelHub> hub;
    test::TempDir dir;
    // Shared by all runs within a test: a clock, a timeout or a backoff set for one row stays in
    // force until it is replaced.
    StreamingTransferOptions options;
    std::vector<ModelDownloadState> states;
    const QByteArray content = TestModelHub::generatedBytes(1500);

    void SetUp() override {
        // Three waits allow four attempts in all, the first one and a retry after each wait. The
        // waits are short to keep the tests quick.
        options.backoff = {10ms, 10ms, 10ms};
        resetHub();
    }

    // A new hub serving the file with `faults` scripted for its path; no
    // installed file.
    void resetHub(const std::vector<Fault>& faults = {}) {
        // Replacing the hub also drops its request log and unused faults, so counts start from 0.
        // The CA file must be taken again from the new hub, or its certificate would not be
        // accepted. A partial file is left alone here; tests that need it gone remove it
        // themselves.
        hub = std::make_unique<TestModelHub>();
        hub->addFile(kPath, content);
        for (const Fault& fault : faults) {
            hub->addFault(kPath, fault);
        }
        options.caFile = hub->caFile();
        QFile::remove(finalPath());
    }

    // With no argument the pinned size is the real one, 1500. The digest stays that of `content`
    // whatever size is passed, so a test can set a wrong size and still have a file that verifies.
    ModelFileDownload request(std::int64_t expectedSize = 0) const {
        ModelFileDownload file;
        file.url = hub->url(kPath);
        file.finalPath = dir.file(QStringLiteral("model.bin"));
        file.expectedSize = expectedSize > 0 ? expectedSize : content.size();
        file.sha256 = sha256(content);
        file.fileLabel = QStringLiteral("model.bin");
        return file;
    }
    QString tmpPath() const { return dir.file(QStringLiteral("model.bin.tmp")); }
    QString finalPath() const { return dir.file(QStringLiteral("model.bin")); }

    DownloadResult run(const ModelFileDownload& file, std::stop_token stop = {}) {
        return StreamingDownloadHelper::download(
            file, options, [this](const ModelDownloadState& state) { states.push_back(state); }, stop);
    }
    DownloadResult run() { return run(request()); }

    DownloadResult runForDeathTest() { return run(); }
    bool anyFileLeft() const { return QFileInfo::exists(tmpPath()) || QFileInfo::exists(finalPath()); }

    // One element per request, in the order received. An empty element stands for a request that
    // asked for the file from its start.
    std::vector<QByteArray> ranges() const {
        std::vector<QByteArray> seen;
        for (const auto& request : hub->requests()) {
            seen.push_back(request.header("range"));
        }
        return seen;
    }
    std::vector<ModelDownloadProgress> progress() const {
        std::vector<ModelDownloadProgress> seen;
        for (const auto& state : states) {
            if (state.kind == ModelDownloadState::Kind::downloading) {
                seen.push_back(state.progress);
            }
        }
        return seen;
    }
};

TEST_F(StreamingDownload, ResumesThePartialFileAndThrottlesProgress) {
    using Clock = std::chrono::steady_clock;
    struct Row {
        const char* name;
        // How far the clock has moved when the body arrives.
        std::chrono::milliseconds later;
        std::optional<ModelDownloadProgress> expected;
    };
    // 1000 bytes were there before and 500 arrive, so 1500 of 2000 are done. Over 1 s the new
    // bytes give a rate of 500 per second, and the 500 still missing then take 1.0 s. Counting the
    // old bytes too would give a rate of 1500.
    ModelDownloadProgress measured{QStringLiteral("model.bin"), 1500, 2000, 500, 1.0};
    ModelDownloadProgress warmUp{QStringLiteral("model.bin"), 1500, 2000, 0, std::nullopt};
    const Row rows[] = {
        {"within 0.1 s nothing is reported", 50ms, std::nullopt},
        {"within 0.5 s no rate is measured", 300ms, warmUp},
        {"after 1 s the rate covers only the new bytes", 1000ms, measured},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        states.clear();
        resetHub();
        dir.write(QStringLiteral("model.bin.tmp"), content.left(1000));
        const Clock::time_point start = Clock::now();
        bool started = false;
        // The first reading is `start` and every later one is `start + later`, so the test needs
        // no real waiting. The lambda refers to this row's locals and is replaced at the start of
        // the next row.
        options.clock = [&] {
            const Clock::time_point now = started ? start + row.later : start;
            started = true;
            return now;
        };

        // The pin says 2000 while the hub serves 1500 bytes. The download still succeeds, because
        // an answer that ends below the pinned size is judged by its digest.
        const DownloadResult result = run(request(2000));
        ASSERT_TRUE(result) << failureOf(result);

        EXPECT_EQ(ranges(), std::vector<QByteArray>{"bytes=1000-"});
        EXPECT_EQ(test::TempDir::read(finalPath()), content);
        EXPECT_FALSE(QFileInfo::exists(tmpPath()));
        const auto reported = progress();
        if (row.expected) {
            ASSERT_EQ(reported.size(), 1u);
            EXPECT_EQ(reported[0], *row.expected);
        } else {
            EXPECT_TRUE(reported.empty());
        }
        EXPECT_EQ(states.back(), ModelDownloadState::verifying(QStringLiteral("model.bin")));
    }
}

// A 200 answer already carries the whole file, so it replaces the partial bytes within the same
// request. A 206 from another offset can't be used, so a second request without a range follows.
TEST_F(StreamingDownload, AServerThatDoesNotContinueTheRangeRestartsTheFile) {
    struct Row {
        const char* name;
        Fault fault;
        std::vector<QByteArray> ranges;
    };
    const Row rows[] = {
        {"200 to a ranged request", Fault::ignoreRange(), {"bytes=1000-"}},
        {"206 from another offset", Fault::wrongContentRange(), {"bytes=1000-", ""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        resetHub({row.fault});
        // Bytes that are not the file's: appending to them could never verify.
        dir.write(QStringLiteral("model.bin.tmp"), QByteArray(1000, 'x'));

        const DownloadResult result = run();

        EXPECT_TRUE(result) << failureOf(result);
        EXPECT_EQ(test::TempDir::read(finalPath()), content);
        EXPECT_EQ(ranges(), row.ranges);
    }
}

// The 204 answer has no body, so the installed file is empty. The pinned size is still 1500 here;
// the digest of zero bytes is what lets it pass.
TEST_F(StreamingDownload, AnySuccessStatusIsAccepted) {
    hub->addFile(QStringLiteral("/empty"), {});
    hub->addFault(QStringLiteral("/empty"), Fault::answer(204));
    ModelFileDownload file = request();
    file.url = hub->url(QStringLiteral("/empty"));
    file.sha256 = sha256({});

    const DownloadResult result = run(file);

    EXPECT_TRUE(result) << failureOf(result);
    EXPECT_TRUE(QFileInfo::exists(finalPath()));
    EXPECT_EQ(QFileInfo(finalPath()).size(), 0);
}

TEST_F(StreamingDownload, OnlyTransientFailuresAreRetried) {
    // `requests` counts the first attempt as well: a lasting 503 gives 1 + 3 retries = 4, and a
    // 503 sent twice gives 3, the last one succeeding. An empty `pin` keeps the right digest, and
    // no `failure` means the file must be installed.
    struct Row {
        const char* name;
        std::optional<Fault> fault;
        QString pin;
        std::size_t requests;
        std::optional<DownloadFailure> failure;
    };
    const QString wrongPin = sha256("something else");
    const Row rows[] = {
        {"503 every time",
         Fault::answer(503, Fault::kAlways),
         {},
         4,
         DownloadFailure::download(ModelDownloadError::httpError(503, "model.bin"))},
        {"503 twice", Fault::answer(503, 2), {}, 3, std::nullopt},
        {"404",
         Fault::answer(404, Fault::kAlways),
         {},
         1,
         DownloadFailure::download(ModelDownloadError::httpError(404, "model.bin"))},
        {"digest mismatch", std::nullopt, wrongPin, 1,
         DownloadFailure::download(ModelDownloadError::hashMismatch(wrongPin, sha256(content), "model.bin"))},
        {"connection cut", Fault::cutAfter(600), {}, 2, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        resetHub(row.fault ? std::vector{*row.fault} : std::vector<Fault>{});
        ModelFileDownload file = request();
        if (!row.pin.isEmpty()) {
            file.sha256 = row.pin;
        }

        const DownloadResult result = run(file);

        EXPECT_EQ(hub->requests().size(), row.requests);
        if (row.failure) {
            EXPECT_EQ(failureOf(result), *row.failure);
            EXPECT_FALSE(QFileInfo::exists(finalPath()));
        } else {
            EXPECT_TRUE(result) << failureOf(result);
            EXPECT_EQ(test::TempDir::read(finalPath()), content);
        }
        if (row.failure) {
            // A mismatch deletes the partial file; attempts that got no byte leave none.
            EXPECT_FALSE(QFileInfo::exists(tmpPath()));
        }
        // The 600 bytes received before the cut are kept, so the retry asks only for the rest.
        if (std::string(row.name) == "connection cut") {
            EXPECT_EQ(hub->requests()[1].header("range"), "bytes=600-");
        }
    }
}

TEST_F(StreamingDownload, AnUnopenablePartialFileEndsAtOnce) {
    // A folder in the place of the partial file can't be opened for writing. The empty request log
    // below shows that the file is opened before the hub is contacted.
    QDir().mkpath(tmpPath());

    const DownloadResult result = run();

    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().isDownloadError()) << failureOf(result);
    EXPECT_TRUE(hub->requests().empty());
}

TEST_F(StreamingDownload, RedirectsAreFollowedOnlyToHttps) {
    const QByteArray elsewhere = "/elsewhere/model.bin";
    hub->addFile(QString::fromLatin1(elsewhere), content);
    const QByteArray authority = hub->host().toLatin1();
    struct Row {
        const char* name;
        Fault fault;
        std::size_t requests;
        std::optional<DownloadFailure> failure;
        QString loggedScheme;
    };
    const Row rows[] = {
        {"capital HTTPS", Fault::redirect(302, "HTTPS://" + authority + elsewhere), 2, std::nullopt, {}},
        {"relative", Fault::redirect(307, elsewhere), 2, std::nullopt, {}},
        {"plain http", Fault::redirect(301, "http://" + authority + elsewhere), 1,
         DownloadFailure::download(ModelDownloadError::insecureRedirect(301, "model.bin")),
         QStringLiteral("http")},
        {"another scheme", Fault::redirect(302, "ftp://" + authority + elsewhere), 1,
         DownloadFailure::download(ModelDownloadError::insecureRedirect(302, "model.bin")),
         QStringLiteral("ftp")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The hub is kept for all rows here, since `authority` and the redirect targets name this
        // one. The installed file must therefore be removed by hand, and requests are counted as a
        // difference from `before`.
        QFile::remove(finalPath());
        const std::size_t before = hub->requests().size();
        hub->addFault(kPath, row.fault);
        test::EventLog log;

        const DownloadResult result = run();

        // A followed redirect takes two requests, one to each path. A refused one takes a single
        // request: the insecure target is never asked, and the failure is not retried either.
        EXPECT_EQ(hub->requests().size() - before, row.requests);
        const auto refusals = log.withEvent(QStringLiteral("model.download.redirect.insecure"));
        if (row.failure) {
            EXPECT_EQ(failureOf(result), *row.failure);
            ASSERT_EQ(refusals.size(), 1u);
            EXPECT_EQ(refusals[0].value(QStringLiteral("logger")).toString(), QStringLiteral("transcribe"));
            EXPECT_EQ(refusals[0].value(QStringLiteral("level")).toString(), QStringLiteral("error"));
            EXPECT_EQ(refusals[0].value(QStringLiteral("message")).toString(),
                      QStringLiteral("model download: insecure redirect refused"));
            const QJsonObject meta = refusals[0].value(QStringLiteral("meta")).toObject();
            EXPECT_EQ(meta.value(QStringLiteral("file")).toString(), QStringLiteral("model.bin"));
            EXPECT_EQ(meta.value(QStringLiteral("scheme")).toString(), row.loggedScheme);
        } else {
            EXPECT_TRUE(result) << failureOf(result);
            EXPECT_EQ(test::TempDir::read(finalPath()), content);
            EXPECT_TRUE(refusals.empty());
        }
    }
}

TEST_F(StreamingDownload, AtMostTenRedirectsAreFollowed) {
    const QString loop = QStringLiteral("/loop");
    // Both cases end after 11 requests. With 10 hops, the eleventh request gets the file; with 11
    // hops, the eleventh answer is one more redirect, which is refused without a further request.
    for (int hops : {10, 11}) {
        SCOPED_TRACE(hops);
        resetHub();
        hub->addFile(loop, content);
        // The path redirects to itself `hops` times and then serves the file that was added for
        // it.
        hub->addFault(loop, Fault::redirect(302, loop.toLatin1(), hops));
        options.backoff = {};
        ModelFileDownload file = request();
        file.url = hub->url(loop);

        const DownloadResult result = run(file);

        if (hops == 10) {
            EXPECT_TRUE(result) << failureOf(result);
            EXPECT_EQ(hub->requests().size(), 11u);
        } else {
            EXPECT_EQ(failureOf(result),
                      DownloadFailure::download(ModelDownloadError::tooManyRedirects(302, "model.bin")));
            EXPECT_EQ(hub->requests().size(), 11u);
        }
    }
}

TEST_F(StreamingDownload, AStallIsRetriedOnlyWhenTheAttemptHadMadeProgress) {
    struct Row {
        const char* name;
        Fault fault;
        std::size_t requests;
        bool installed;
    };
    const Row rows[] = {
        // Reported after one idle limit, like a stall later in the file, not
        // after four of them and the waits between.
        {"silent before the head", Fault::silent(Fault::kAlways), 1, false},
        {"silent after the head", Fault::stallAfter(0, Fault::kAlways), 1, false},
        {"stalled after 200 bytes, then fine", Fault::stallAfter(200), 2, true},
    };
    // The limit also appears in the expected error: `networkTimeout(1)` carries the seconds of the
    // idle limit. The retry in the last row continues from byte 200, because the bytes of a
    // stalled attempt are kept.
    options.idleTimeout = 1s;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        resetHub({row.fault});

        const DownloadResult result = run();

        EXPECT_EQ(hub->requests().size(), row.requests);
        if (row.installed) {
            EXPECT_TRUE(result) << failureOf(result);
            EXPECT_EQ(hub->requests().back().header("range"), "bytes=200-");
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().error, ModelDownloadError::networkTimeout(1)) << failureOf(result);
            EXPECT_FALSE(QFileInfo::exists(tmpPath())) << "an attempt without a byte leaves no partial file";
        }
    }
}

TEST_F(StreamingDownload, AStalledTransferKeepsItsBytesForTheNextAttempt) {
    hub->addFault(kPath, Fault::stallAfter(200));
    options.idleTimeout = 1s;
    // Without any waits there is a single attempt, so the state it leaves behind can be inspected.
    // With a retry the rest would be fetched and the partial file moved away.
    options.backoff = {};

    const DownloadResult result = run();

    EXPECT_EQ(failureOf(result), DownloadFailure::download(ModelDownloadError::networkTimeout(1)));
    EXPECT_EQ(QFileInfo(tmpPath()).size(), 200);
}

TEST_F(StreamingDownload, AnAnswerLongerThanThePinnedSizeIsStopped) {
    struct Row {
        const char* name;
        Fault fault;
        std::int64_t pinned;
        QByteArray partial; // kept from an earlier attempt
        ModelDownloadError::Kind failure;
        std::int64_t left; // bytes in the partial file afterwards; -1: none
    };
    using Kind = ModelDownloadError::Kind;
    const std::int64_t size = content.size();
    // The last two numbers of `raw` are the announced length and the bytes sent; `kNone` means no
    // length in the first place and no end in the second. In the 206 row without a total, the
    // excess shows only by adding up: 1000 bytes kept + 601 announced = 1601, above the pinned
    // 1500.
    const Row rows[] = {
        {"announces 1 GiB", Fault::raw(200, {}, 1LL << 30, 64 * 1024), size, {}, Kind::tooLarge, -1},
        {"endless, no length", Fault::raw(200, {}, Fault::kNone, Fault::kNone), size, {}, Kind::tooLarge, -1},
        {"one byte too many, no length",
         Fault::raw(200, {}, Fault::kNone, size + 1),
         size,
         {},
         Kind::tooLarge,
         -1},
        // Several chunks are written before the one that passes the pin: the
        // partial file goes with them.
        {"endless after 40,000 bytes were written",
         Fault::raw(200, {}, Fault::kNone, Fault::kNone),
         40'000,
         {},
         Kind::tooLarge,
         -1},
        // Refused by their heads: the partial file stays as it was.
        {"range total above the pin", Fault::raw(206, "Content-Range: bytes 1000-1499/1000000\r\n", 500, 500),
         size, content.left(1000), Kind::tooLarge, 1000},
        {"length above what the partial file still needs",
         Fault::raw(206, "Content-Range: bytes 1000-1600/*\r\n", 601, 601), size, content.left(1000),
         Kind::tooLarge, 1000},
        // Exactly the pinned size passes the limit; its digest decides.
        {"the pinned size of other bytes", Fault::raw(200, {}, size, size), size, {}, Kind::hashMismatch, -1},
    };
    // The free space is reported as unknown, so no row can end with a full disk because of the
    // machine it runs on. Only the pinned size limits the answer.
    options.freeSpace = [](const QString&) { return std::optional<std::int64_t>(); };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        resetHub({row.fault});
        QFile::remove(tmpPath());
        if (!row.partial.isEmpty()) {
            dir.write(QStringLiteral("model.bin.tmp"), row.partial);
        }
        states.clear();

        const DownloadResult result = run(request(row.pinned));

        ASSERT_FALSE(result);
        ASSERT_TRUE(result.error().error) << failureOf(result);
        EXPECT_EQ(result.error().error->kind, row.failure) << failureOf(result);
        if (row.failure == Kind::tooLarge) {
            EXPECT_EQ(*result.error().error,
                      ModelDownloadError::tooLarge(QStringLiteral("model.bin"), row.pinned));
        }
        EXPECT_EQ(hub->requests().size(), 1u) << "not retried";
        EXPECT_FALSE(QFileInfo::exists(finalPath()));
        // The two rows refused by their heads keep the 1000 bytes of the earlier attempt. In the
        // other rows no partial file may remain, which is written as -1 to tell it from an empty
        // file.
        EXPECT_EQ(QFileInfo::exists(tmpPath()) ? QFileInfo(tmpPath()).size() : -1, row.left);
        // Even an endless answer must never be reported as more than the pin, since observers
        // would see a download above 100%.
        for (const ModelDownloadProgress& reported : progress()) {
            EXPECT_LE(reported.bytesDownloaded, row.pinned);
        }
    }
}

// Runs the download with files limited to 64 KiB, a volume far smaller than
// what an endless answer would write; 0 when it stopped with tooLarge and
// left no file.
int downloadOnASmallVolume(StreamingDownload& test) {
    ::signal(SIGXFSZ, SIG_IGN); // past the limit, write(2) fails with EFBIG instead
    // 64 KiB is far above the 1500 pinned bytes, so a download that stops at the pin never meets
    // this limit. One that kept writing would get EFBIG and end with an error other than tooLarge.
    // The hard limit is lowered too, so an unprivileged process can't raise it again.
    const rlimit small{64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &small);
    const DownloadResult result = test.runForDeathTest();
    // The hub's threads are joined before _exit: the thread sanitiser counts a
    // thread that ends unjoined as a leak and fails the child for it.
    test.hub.reset();
    const bool stopped =
        !result && result.error().error && result.error().error->kind == ModelDownloadError::Kind::tooLarge;
    return stopped && !test.anyFileLeft() ? 0 : 1;
}

TEST_F(StreamingDownload, AnEndlessAnswerDoesNotFillASmallVolume) {
    // The hub runs threads, and forking a process with several threads copies only the calling
    // one. The "threadsafe" style starts the test program anew for the child and runs this test up
    // to the death statement, so the child has a working hub of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The fault applies to every request, so a retry would also meet an endless answer and not the
    // proper file.
    resetHub({Fault::raw(200, {}, Fault::kNone, Fault::kNone, Fault::kAlways)});
    // In a child process: the file size limit must not reach other tests. It
    // ends with _exit, past the hub and the leak checker's exit handlers.
    EXPECT_EXIT(::_exit(downloadOnASmallVolume(*this)), ::testing::ExitedWithCode(0), "");
}

TEST_F(StreamingDownload, AFullVolumeIsReportedAsSuch) {
    struct Row {
        const char* name;
        std::optional<std::int64_t> free;
        bool fullDevice; // the partial file is /dev/full: every write fails with ENOSPC
        ModelDownloadError expected;
        std::size_t requests;
    };
    // `diskFull` takes the bytes needed and then the bytes free. In the first row 1500 are needed
    // and 1000 free, which is known before any request. In the second the free space is unknown,
    // so the check can't refuse and the first write meets the full device.
    const Row rows[] = {
        {"too little room for the rest, refused before any request", 1000, false,
         ModelDownloadError::diskFull(1500, 1000), 0},
        // The figures are real there too: the whole file still needed, and the
        // device's free bytes as its volume reports them (any known value).
        {"the volume fills while writing", std::nullopt, true, ModelDownloadError::diskFull(1500, 0), 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        resetHub();
        QFile::remove(tmpPath());
        if (row.fullDevice) {
            ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), tmpPath()));
        }
        options.freeSpace = [&row](const QString&) { return row.free; };

        const DownloadResult result = run();

        ModelDownloadError expected = row.expected;
        // The free bytes of the device's volume differ between machines, so a reported value of 0
        // or more is taken over into the expectation. A negative one is not, and the comparison
        // with 0 below then fails.
        if (row.fullDevice && !result && result.error().error && result.error().error->availableBytes >= 0) {
            expected.availableBytes = result.error().error->availableBytes;
        }
        EXPECT_EQ(failureOf(result), DownloadFailure::download(expected));
        EXPECT_EQ(hub->requests().size(), row.requests);
        // `exists` follows a link to its target, while `isSymLink` looks at the link itself. Both
        // are asked so that a link left behind is noticed even if its target is gone.
        EXPECT_FALSE(QFileInfo::exists(tmpPath()) || QFileInfo(tmpPath()).isSymLink());
        EXPECT_FALSE(QFileInfo::exists(finalPath()));
    }
}

// Each row would hang for long if the stop request were not noticed: the first in a wait of an
// hour, the second until the idle limit. `join` returns only when the download has ended.
TEST_F(StreamingDownload, CancellingEndsATransferOrARetryWaitAtOnce) {
    struct Row {
        const char* name;
        Fault fault;
        std::vector<std::chrono::milliseconds> backoff;
    };
    const Row rows[] = {
        {"during a retry wait", Fault::answer(503, Fault::kAlways), {1h}},
        {"during a stalled transfer", Fault::stallAfter(100), {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        resetHub({row.fault});
        options.backoff = row.backoff;
        const ModelFileDownload file = request();
        std::stop_source stop;
        DownloadResult result;

        // The helper is called directly with an empty callback, so the worker never writes to the
        // fixture's `states`.
        std::thread worker(
            [&] { result = StreamingDownloadHelper::download(file, options, {}, stop.get_token()); });
        // Waiting for the first request makes sure the stop arrives while a download is under way.
        // A stop before that could end it with no request, and the count of 1 below would not
        // hold.
        while (hub->requests().empty()) {
            std::this_thread::sleep_for(10ms);
        }
        stop.request_stop();
        worker.join();

        EXPECT_EQ(failureOf(result), DownloadFailure::download(ModelDownloadError::cancelled()));
        EXPECT_EQ(hub->requests().size(), 1u);
    }
}

TEST_F(StreamingDownload, ACompletePartialFileIsCheckedBeforeAskingForMore) {
    struct Row {
        const char* name;
        QByteArray partial;
        std::int64_t pinnedSize;
        std::vector<QByteArray> ranges;
    };
    // A partial file of at least the pinned size is checked first, and only a wrong one is fetched
    // again from 0. With 1500 bytes and a pin of 1600 the file looks unfinished, so the helper
    // asks from 1500. The hub has nothing there and answers 416, and the digest then decides
    // between installing and starting over.
    const Row rows[] = {
        {"whole and matching: installed without a request", content, 1500, {}},
        {"whole but wrong: fetched again from 0", QByteArray(1500, 'x'), 1500, {""}},
        {"longer than pinned and wrong", QByteArray(1800, 'x'), 1500, {""}},
        {"pinned size too large, server says 416, file matches", content, 1600, {"bytes=1500-"}},
        {"pinned size too large, server says 416, file wrong",
         QByteArray(1500, 'x'),
         1600,
         {"bytes=1500-", ""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        resetHub();
        dir.write(QStringLiteral("model.bin.tmp"), row.partial);

        const DownloadResult result = run(request(row.pinnedSize));

        EXPECT_TRUE(result) << failureOf(result);
        EXPECT_EQ(test::TempDir::read(finalPath()), content);
        EXPECT_EQ(ranges(), row.ranges);
    }
}

TEST_F(StreamingDownload, NameAndConnectionFailuresAreOfflineAtOnce) {
    // A port on which nothing listens.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which lets the kernel choose a free one in `bind`. `getsockname` then
    // reads the choice back in network byte order, hence the `ntohs` below. The socket never
    // listens and is closed, so a connection to that port is refused.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(probe);
    const QUrl rows[] = {
        QUrl(QStringLiteral("https://127.0.0.1:%1/model.bin").arg(ntohs(address.sin_port))),
        QUrl(QStringLiteral("https://wortfunk-hub.invalid/model.bin")), // a name that never resolves
    };
    // Retried, the first failure would wait an hour.
    options.backoff = {1h};
    for (const QUrl& url : rows) {
        SCOPED_TRACE(url.toString().toStdString());
        ModelFileDownload file = request();
        file.url = url;

        const DownloadResult result = run(file);

        EXPECT_EQ(failureOf(result), DownloadFailure::download(ModelDownloadError::offline()));
        EXPECT_FALSE(QFileInfo::exists(tmpPath()));
    }
}

TEST_F(StreamingDownload, ServerCertificateIsVerified) {
    options.caFile.clear(); // the system store does not know the hub's authority
    // A refused certificate is reported as `connectionLost`, a kind that is otherwise retried.
    // Without waits the first attempt is also the last.
    options.backoff = {};

    const DownloadResult result = run();

    ASSERT_FALSE(result);
    ASSERT_TRUE(result.error().error);
    EXPECT_EQ(result.error().error->kind, ModelDownloadError::Kind::connectionLost);
    EXPECT_FALSE(QFileInfo::exists(finalPath()));
}

// The sizes lie on the edges of the read loop: no chunk, one full chunk with nothing after it, and
// a second chunk of a single byte. The row names also serve as file names, which is why "empty"
// can be read again after the loop.
TEST(StreamingDownloadDigest, ReadsWholeFilesInChunks) {
    test::TempDir dir;
    struct Row {
        const char* name;
        QByteArray bytes;
    };
    const Row rows[] = {
        {"empty", {}},
        {"exactly one chunk", TestModelHub::generatedBytes(StreamingDownloadHelper::kDigestChunkBytes, 7)},
        {"one chunk and a byte",
         TestModelHub::generatedBytes(StreamingDownloadHelper::kDigestChunkBytes + 1, 8)},
    };
    for (const Row& row : rows) {
        const QString path = dir.write(QString::fromLatin1(row.name), row.bytes);
        EXPECT_EQ(StreamingDownloadHelper::sha256(path), sha256(row.bytes)) << row.name;
    }
    EXPECT_EQ(StreamingDownloadHelper::sha256(dir.file(QStringLiteral("empty"))),
              QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    // A file that can't be read gives no digest, which differs from the digest of an empty file
    // above.
    EXPECT_FALSE(StreamingDownloadHelper::sha256(dir.file(QStringLiteral("missing"))));
}

// The same digest in capitals counts as a mismatch, and the refused partial file is deleted. It
// has to be written again for the second half, where the right digest replaces an installed file
// that already exists.
TEST(StreamingDownloadDigest, InstallComparesExactly) {
    test::TempDir dir;
    const QByteArray bytes = "weights";
    const QString tmp = dir.write(QStringLiteral("m.bin.tmp"), bytes);
    const QString upper = sha256(bytes).toUpper();

    const DownloadResult refused = StreamingDownloadHelper::verifyAndInstall(
        tmp, dir.file(QStringLiteral("m.bin")), upper, QStringLiteral("m"));
    EXPECT_EQ(failureOf(refused), DownloadFailure::download(ModelDownloadError::hashMismatch(
                                      upper, sha256(bytes), QStringLiteral("m"))));
    EXPECT_FALSE(QFileInfo::exists(tmp));

    dir.write(QStringLiteral("m.bin"), "old");
    dir.write(QStringLiteral("m.bin.tmp"), bytes);
    EXPECT_TRUE(StreamingDownloadHelper::verifyAndInstall(tmp, dir.file(QStringLiteral("m.bin")),
                                                          sha256(bytes), QStringLiteral("m")));
    EXPECT_EQ(test::TempDir::read(dir.file(QStringLiteral("m.bin"))), bytes);
    EXPECT_FALSE(QFileInfo::exists(tmp));
}

TEST(RetryingTransient, RetriesTransientDownloadErrorsOnTheBackoff) {
    // A timeout is normally retried, as the second row shows with 4 runs. `noRetry` overrides that
    // for a single failure, so the same error then ends after 1 run.
    DownloadFailure stalledEarly = DownloadFailure::download(ModelDownloadError::networkTimeout(60));
    stalledEarly.noRetry = true;
    struct Row {
        DownloadFailure failure;
        int runs;
    };
    const Row rows[] = {
        {DownloadFailure::download(ModelDownloadError::httpError(503, "f")), 4},
        {DownloadFailure::download(ModelDownloadError::networkTimeout(60)), 4},
        {DownloadFailure::download(ModelDownloadError::ioError("cut")), 4},
        {DownloadFailure::download(ModelDownloadError::connectionLost("reset")), 4},
        {stalledEarly, 1},
        {DownloadFailure::download(ModelDownloadError::diskFull()), 1},
        {DownloadFailure::download(ModelDownloadError::tooLarge("f", 10)), 1},
        {DownloadFailure::download(ModelDownloadError::insecureRedirect(301, "f")), 1},
        {DownloadFailure::download(ModelDownloadError::tooManyRedirects(302, "f")), 1},
        {DownloadFailure::download(ModelDownloadError::httpError(404, "f")), 1},
        {DownloadFailure::download(ModelDownloadError::offline()), 1},
        {DownloadFailure::download(ModelDownloadError::hashMismatch("a", "b", "f")), 1},
        {DownloadFailure::download(ModelDownloadError::cancelled()), 1},
        {DownloadFailure::file("No such file or directory"), 1},
    };
    for (const Row& row : rows) {
        int runs = 0;
        // Three waits give at most four runs. The failure of the last run is returned unchanged,
        // so a caller sees the real cause and not a general "gave up".
        const DownloadResult result =
            StreamingDownloadHelper::retryingTransient({1ms, 1ms, 1ms}, {}, {}, [&]() -> DownloadResult {
                ++runs;
                return std::unexpected(row.failure);
            });
        EXPECT_EQ(runs, row.runs) << row.failure.description().toStdString();
        EXPECT_EQ(failureOf(result), row.failure);
    }

    // An abort noticed after a wait ends the loop with `cancelled`.
    bool aborted = false;
    int runs = 0;
    const DownloadResult result = StreamingDownloadHelper::retryingTransient(
        {1ms, 1ms, 1ms}, {}, [&] { return aborted; },
        [&]() -> DownloadResult {
            ++runs;
            // The first run leaves the flag false, so the loop waits and runs again. The second
            // sets it and fails with an error that would allow a third run, but the abort wins:
            // the count stays at 2 and `cancelled` replaces the "cut" error.
            aborted = runs == 2;
            return std::unexpected(DownloadFailure::download(ModelDownloadError::ioError("cut")));
        });
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(failureOf(result), DownloadFailure::download(ModelDownloadError::cancelled()));
}

} // namespace
} // namespace wf
