#include "EgressAPI/EgressRefusalLog.h"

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
    r.log.note(QStringLiteral("127.0.0.2"), rateLimited(QStringLiteral("127.0.0.2")), t0 + 1s);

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

TEST(RefusalLog, AddressesBeyondTheCapAreCountedTogether) {
    Recorder r;
    const Clock::time_point t0{1000s};
    const int extra = 6;
    for (int i = 0; i < EgressRefusalLog::kMaxTracked + extra; ++i) {
        const QString host = QStringLiteral("10.0.%1.%2").arg(i / 256).arg(i % 256);
        r.log.note(host, rateLimited(host), t0);
    }
    ASSERT_EQ(r.written.size(), std::size_t(EgressRefusalLog::kMaxTracked) + 1);
    EXPECT_EQ(r.written.back().meta.at(QStringLiteral("remoteHost")), QStringLiteral("other"));
    r.log.flushAll();
    ASSERT_EQ(r.written.size(), std::size_t(EgressRefusalLog::kMaxTracked) + 2);
    EXPECT_EQ(countOf(r.written.back()), QString::number(extra));
}

} // namespace
} // namespace wf
