#include "EgressAPI/EgressRefusalLog.h"
#include "Logging/AppLogFileSink.h"
#include "support/TempDir.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <gtest/gtest.h>
#include <vector>

namespace wf {
namespace {

using namespace std::chrono_literals;
using Clock = EgressRefusalLog::Clock;
using Refusal = EgressRefusalLog::Refusal;

Refusal rateLimited(const QString& host) {
    return {AppLog::Level::warning,
            QStringLiteral("rate limited"),
            QStringLiteral("egressApi.rateLimit.deny"),
            {{QStringLiteral("remoteHost"), host}}};
}

QString countOf(const Refusal& refusal) {
    return refusal.meta.at(QStringLiteral("count"));
}

struct Recorder {
    std::vector<Refusal> written;
    std::vector<Clock::time_point> opened;
    EgressRefusalLog log{std::chrono::duration<double>(10.0),
                         [this](const Refusal& r) { written.push_back(r); }};
    Recorder() {
        log.setWindowOpened([this](Clock::time_point ends) { opened.push_back(ends); });
    }
};

TEST(RefusalLog, FirstRefusalAtOnceAndTheWindowsTotalOnceItEnds) {
    Recorder r;
    const Clock::time_point t0{1000s};
    const QString a = QStringLiteral("127.0.0.1");
    for (int i = 0; i < 1000; ++i) {
        r.log.note(a, rateLimited(a), t0 + std::chrono::milliseconds(i * 5));
    }
    const Refusal wrongToken{AppLog::Level::warning,
                             QStringLiteral("auth denied: invalid token"),
                             QStringLiteral("egressApi.auth.deny"),
                             {{QStringLiteral("reason"), QStringLiteral("mismatch")}}};
    r.log.note(a, wrongToken, t0 + 1s); // another kind: a window of its own
    r.log.note(QStringLiteral("192.168.1.7"), rateLimited(QStringLiteral("192.168.1.7")), t0 + 1s);

    ASSERT_EQ(r.written.size(), 3U); // one line each, however many refusals
    for (const Refusal& line : r.written) {
        EXPECT_EQ(countOf(line), QStringLiteral("1"));
    }
    EXPECT_EQ(r.written[0].message, QStringLiteral("rate limited"));
    EXPECT_EQ(r.written[1].meta.at(QStringLiteral("reason")), QStringLiteral("mismatch"));
    EXPECT_EQ(r.opened, (std::vector<Clock::time_point>{t0 + 10s, t0 + 11s, t0 + 11s}));

    EXPECT_EQ(r.log.flush(t0 + 9s), std::optional(t0 + 10s));
    EXPECT_EQ(r.written.size(), 3U);
    EXPECT_EQ(r.log.flush(t0 + 10s), std::optional(t0 + 11s));
    ASSERT_EQ(r.written.size(), 4U);
    EXPECT_EQ(r.written[3].event, QStringLiteral("egressApi.rateLimit.deny"));
    EXPECT_EQ(r.written[3].meta.at(QStringLiteral("remoteHost")), a);
    EXPECT_EQ(countOf(r.written[3]), QStringLiteral("1000"));
    EXPECT_EQ(r.log.flush(t0 + 11s), std::nullopt); // single refusals have no total
    EXPECT_EQ(r.written.size(), 4U);

    // After its window a refusal starts a new one and is written at once again.
    r.log.note(a, rateLimited(a), t0 + 12s);
    ASSERT_EQ(r.written.size(), 5U);
    EXPECT_EQ(countOf(r.written[4]), QStringLiteral("1"));
}

TEST(RefusalLog, UnflushedTotalsAreWrittenLateNeverLost) {
    Recorder r;
    const Clock::time_point t0{1000s};
    const QString a = QStringLiteral("::1");
    for (int i = 0; i < 5; ++i) {
        r.log.note(a, rateLimited(a), t0 + 1s);
    }
    // No flush at the window's end: the next refusal writes the old total first.
    r.log.note(a, rateLimited(a), t0 + 30s);
    ASSERT_EQ(r.written.size(), 3U);
    EXPECT_EQ(countOf(r.written[1]), QStringLiteral("5"));
    EXPECT_EQ(countOf(r.written[2]), QStringLiteral("1"));
    r.log.note(a, rateLimited(a), t0 + 31s);
    r.log.flushAll(); // the server stops inside the window
    ASSERT_EQ(r.written.size(), 4U);
    EXPECT_EQ(countOf(r.written[3]), QStringLiteral("2"));
    r.log.flushAll();
    EXPECT_EQ(r.written.size(), 4U);
}

TEST(RefusalLog, FirstRecordsBeyondTheSharedBudgetAreCountedPerKindUnderOther) {
    Recorder r;
    const Clock::time_point t0{1000s};
    const int budget = EgressRefusalLog::kFirstRecordsPerWindow;
    const int extra = 300;
    for (int i = 0; i < budget + extra; ++i) {
        const QString host = QStringLiteral("10.0.%1.%2").arg(i / 256).arg(i % 256);
        r.log.note(host, rateLimited(host), t0 + std::chrono::milliseconds(i));
    }
    ASSERT_EQ(r.written.size(), std::size_t(budget)); // the rest only counted
    r.log.flushAll();
    ASSERT_EQ(r.written.size(), std::size_t(budget) + 1);
    EXPECT_EQ(r.written.back().meta.at(QStringLiteral("remoteHost")), QStringLiteral("other"));
    EXPECT_EQ(countOf(r.written.back()), QString::number(extra));

    // The budget is renewed with the next window: a lone refusal is written at once again.
    const QString later = QStringLiteral("10.9.9.9");
    r.log.note(later, rateLimited(later), t0 + 11s);
    ASSERT_EQ(r.written.size(), std::size_t(budget) + 2);
    EXPECT_EQ(r.written.back().meta.at(QStringLiteral("remoteHost")), later);
    EXPECT_EQ(countOf(r.written.back()), QStringLiteral("1"));
}

TEST(RefusalLog, EveryLoopbackAddressIsOneClient) {
    Recorder r;
    const Clock::time_point t0{1000s};
    for (int i = 0; i < 500; ++i) {
        const QString host = i % 5 == 4 ? QStringLiteral("::ffff:127.0.%1.1").arg(i % 256)
                                        : QStringLiteral("127.%1.%2.1").arg(i / 256).arg(i % 256);
        r.log.note(host, rateLimited(host), t0 + std::chrono::milliseconds(i));
    }
    r.log.note(QStringLiteral("::1"), rateLimited(QStringLiteral("::1")), t0 + 1s);
    ASSERT_EQ(r.written.size(), 1U);
    EXPECT_EQ(r.written[0].meta.at(QStringLiteral("remoteHost")), QStringLiteral("127.0.0.1"));
    r.log.flush(t0 + 10s);
    ASSERT_EQ(r.written.size(), 2U);
    EXPECT_EQ(countOf(r.written[1]), QStringLiteral("501"));
    // The total names the group, not the one address that happened to come first.
    EXPECT_EQ(r.written[1].meta.at(QStringLiteral("remoteHost")), QStringLiteral("loopback"));
    EXPECT_EQ(EgressRefusalLog::clientOf(QStringLiteral("127.255.0.9")), QStringLiteral("loopback"));
    EXPECT_EQ(EgressRefusalLog::clientOf(QStringLiteral("128.0.0.1")), QStringLiteral("128.0.0.1"));
}

// A local process without the token refuses itself in a loop from ever new
// loopback addresses for ten minutes (simulated): the day's log file grows
// by far less than a mebibyte, and the records of normal work still go in.
TEST(RefusalLog, TenMinutesOfRefusalsFromChangingLoopbackAddressesStayFarBelowAMebibyte) {
    test::TempDir dir;
    const QString logsDir = dir.file(QStringLiteral("logs"));
    const auto wallStart = std::chrono::system_clock::time_point(1'797'047'687'123ms);
    std::atomic<std::int64_t> elapsedMs{0};
    const auto sink =
        AppLogFileSink::create({logsDir,
                                QStringLiteral("b"),
                                1,
                                [&] { return wallStart + std::chrono::milliseconds(elapsedMs.load()); },
                                {}});
    sink->configure(true, 14);
    EgressRefusalLog log(std::chrono::duration<double>(10.0), [&](const Refusal& r) {
        sink->appendOutsideCaused(QStringLiteral("egress-api"), AppLog::levelName(r.level), r.message,
                                  r.event, r.meta);
    });
    const Refusal kinds[] = {
        rateLimited({}),
        {AppLog::Level::warning,
         QStringLiteral("auth denied: invalid token"),
         QStringLiteral("egressApi.auth.deny"),
         {{QStringLiteral("reason"), QStringLiteral("mismatch")}}},
        {AppLog::Level::warning,
         QStringLiteral("request denied: foreign host"),
         QStringLiteral("egressApi.host.deny"),
         {{QStringLiteral("reason"), QStringLiteral("host")}}},
    };
    const Clock::time_point t0{1000s};
    std::optional<Clock::time_point> due;
    std::int64_t refusals = 0;
    for (std::int64_t ms = 0; ms < 600'000; ms += 2) { // 500 refusals a second
        elapsedMs = ms;
        const Clock::time_point now = t0 + std::chrono::milliseconds(ms);
        if (due && now >= *due) {
            due = log.flush(now);
        }
        const QString host = QStringLiteral("127.%1.%2.%3")
                                 .arg((refusals >> 16) & 255)
                                 .arg((refusals >> 8) & 255)
                                 .arg(refusals & 255);
        Refusal refusal = kinds[refusals % 3];
        refusal.meta[QStringLiteral("remoteHost")] = host;
        log.note(host, refusal, now);
        ++refusals;
        if (!due) {
            due = log.flush(now);
        }
    }
    log.flushAll();
    sink->append(QStringLiteral("egress-api"), QStringLiteral("info"), QStringLiteral("history served"),
                 QStringLiteral("egressApi.history.served"));
    sink->flush();

    const QString day = logsDir + QLatin1Char('/') + AppLogFileSink::dayFileName(wallStart);
    const QByteArray written = test::TempDir::read(day);
    EXPECT_LT(written.size(), 1024 * 1024);
    RecordProperty("logBytes", static_cast<int>(written.size()));
    RecordProperty("refusals", static_cast<int>(refusals));
    EXPECT_TRUE(written.contains("\"message\":\"history served\"")) << written.right(400).constData();
    // Every refusal is accounted for: each window here counts many, so its
    // total ("count" above 1) includes its first; together they are all.
    std::int64_t counted = 0;
    for (const QByteArray& line : written.split('\n')) {
        const auto record = QJsonDocument::fromJson(line).object();
        if (record[QStringLiteral("logger")].toString() == QLatin1String("egress-api") &&
            record[QStringLiteral("event")].toString() != QLatin1String("egressApi.history.served")) {
            const QString count =
                record[QStringLiteral("meta")].toObject()[QStringLiteral("count")].toString();
            counted += count == QLatin1String("1") ? 0 : count.toLongLong();
        }
    }
    EXPECT_EQ(counted, refusals);
}

} // namespace
} // namespace wf
