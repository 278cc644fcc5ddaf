// The one banner line as the application's raisers fill it: an engine
// error that goes by itself or with the next success, the unreadable standby
// key's notice shown in turn, the keyring's notice and the warning while the
// history cannot be written. In every order of arrival the card's "n weitere
// Meldungen" is the number of banners that do follow it, none is lost and
// none comes twice; a closed warning stays closed while its cause stays.
#include "Foundation/FakeScheduler.h"

#include "Bootstrap/HistoryWriteWarning.h"
#include "Bootstrap/KeyringNotices.h"
#include "UI/Components/EngineFeedback.h"
#include "UI/Components/FallbackToastModel.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace wf {
namespace {

const QString kEngine = QStringLiteral("Transkription fehlgeschlagen.");
const QString kKey = QStringLiteral("Aufnahme nicht lesbar");
const QString kKeyring = QStringLiteral("Schlüsselbund gesperrt");

HistoryWriteBacklog backlog(int waiting, int sqliteCode = SQLITE_FULL) {
    HistoryWriteBacklog backlog;
    backlog.waitingEntries = waiting;
    if (waiting > 0) {
        backlog.error = HistoryDatabaseError{HistoryDatabaseError::Kind::saveFailed, sqliteCode,
                                             QStringLiteral("database or disk is full")};
    }
    return backlog;
}

// The raisers over one banner model, on a clock of the test's own.
struct Raisers {
    std::shared_ptr<test::FakeScheduler> clock = std::make_shared<test::FakeScheduler>();
    std::shared_ptr<EngineFeedback> feedback = std::make_shared<EngineFeedback>(clock);
    KeyringNotices keyring{feedback};
    HistoryWriteWarning writes{*feedback};
    int waitingWrites = 0;

    // One arrival, by its letter: E the engine error (as the result pipeline
    // raises it: 8 s, cleared by the next success), K the key notice (in
    // turn), R the keyring, W one more history record that could not be
    // written, S a successful dictation, T ten seconds passing.
    void arrive(char event) {
        switch (event) {
        case 'E': {
            EngineBanner banner;
            banner.message = kEngine;
            banner.kind = EngineBanner::Kind::error;
            banner.dismissOnNextSuccess = true;
            banner.action = EngineBanner::Action{QStringLiteral("Erneut transkribieren"), [] {}};
            feedback->setBanner(banner, 8000ms);
            break;
        }
        case 'K': {
            EngineBanner banner;
            banner.message = kKey;
            banner.kind = EngineBanner::Kind::error;
            feedback->showInTurn(banner);
            break;
        }
        case 'R':
            keyring.set(KeyringNotices::Topic::historyKey,
                        KeyringNotices::Notice{kKeyring, QStringLiteral("Der Verlauf wartet.")});
            break;
        case 'W':
            writes.follow(backlog(++waitingWrites));
            break;
        case 'S':
            feedback->notifySuccess();
            break;
        case 'T':
            clock->advance(10s);
            break;
        default:
            FAIL() << "unknown event " << event;
        }
    }

    QString standing() const { return feedback->banner() ? feedback->banner()->message : QString(); }

    // Closes the banners one by one as the user does, checking that each
    // card's count is the number of cards still to come; answers the
    // messages in the order they stood.
    QStringList closeAll() {
        QStringList seen;
        std::vector<int> counts;
        while (feedback->banner() && seen.size() < 20) {
            seen.append(standing());
            counts.push_back(feedback->waitingCount());
            feedback->dismiss();
        }
        for (std::size_t i = 0; i < counts.size(); ++i) {
            const int following = static_cast<int>(counts.size() - i - 1);
            EXPECT_EQ(counts[i], following)
                << "the card of " << seen[static_cast<qsizetype>(i)].toStdString() << " says "
                << FallbackToastModel::waitingText(counts[i]).toStdString() << ", and " << following
                << " follow";
        }
        return seen;
    }
};

TEST(BannerLine, TheCountOnTheCardIsTheNumberThatFollowsInEveryOrderOfArrival) {
    struct Order {
        const char* events;
        // The lasting banners still due at the end (each exactly once).
        QStringList due;
    };
    const QString write = HistoryWriteBacklog::warningTitle();
    const std::vector<Order> orders{
        {"EKW", {kKey, write}},
        {"EKRW", {kKey, kKeyring, write}},
        {"RKEW", {kKey, kKeyring, write}},
        {"WRKE", {kKey, kKeyring, write}},
        {"KERSW", {kKey, kKeyring, write}},
        {"EKSRTW", {kKey, kKeyring, write}},
        {"RWEKWSW", {kKey, kKeyring, write}},
        {"WEKTRWE", {kKey, kKeyring, write}},
        {"EKTWRS", {kKey, kKeyring, write}},
        {"RE", {kKeyring}},
        {"ESK", {kKey}},
    };
    for (const Order& order : orders) {
        const std::string events(order.events);
        // After every arrival, not only after the last.
        for (std::size_t arrived = 1; arrived <= events.size(); ++arrived) {
            SCOPED_TRACE(events.substr(0, arrived));
            Raisers raisers;
            for (std::size_t i = 0; i < arrived; ++i) {
                raisers.arrive(events[i]);
            }
            const QStringList seen = raisers.closeAll();
            for (const QString& lasting : {kKey, kKeyring, write}) {
                const bool arrivedYet = events.substr(0, arrived)
                                            .find(lasting == kKey       ? 'K'
                                                  : lasting == kKeyring ? 'R'
                                                                        : 'W') != std::string::npos;
                EXPECT_EQ(seen.count(lasting), arrivedYet ? 1 : 0) << lasting.toStdString();
            }
            // The engine error goes by itself or with a success, or is put
            // out by a newer banner; one that just came stands.
            EXPECT_LE(seen.count(kEngine), 1);
            if (events[arrived - 1] == 'E') {
                EXPECT_EQ(seen.count(kEngine), 1);
            }
            if (arrived == events.size()) {
                for (const QString& due : order.due) {
                    EXPECT_TRUE(seen.contains(due)) << due.toStdString();
                }
            }
        }
    }
}

// The warning while the history cannot be written: closed, it stays away
// while more records fail for the same reason; a new failure after the
// records went in, or another reason, raises it again; the records going in
// takes it out of the line wherever it waits.
TEST(BannerLine, AClosedWriteWarningStaysClosedUntilItsCauseChanges) {
    Raisers raisers;
    const QString write = HistoryWriteBacklog::warningTitle();
    raisers.writes.follow(backlog(1));
    ASSERT_EQ(raisers.standing(), write);
    raisers.feedback->dismiss(); // "Meldung schließen"
    for (int waiting = 2; waiting <= 6; ++waiting) {
        raisers.writes.follow(backlog(waiting));
        EXPECT_FALSE(raisers.feedback->banner()) << waiting << " records waiting, the disk still full";
    }

    raisers.writes.follow(backlog(6, SQLITE_READONLY));
    ASSERT_EQ(raisers.standing(), write) << "another reason";
    EXPECT_EQ(raisers.feedback->banner()->detail, backlog(6, SQLITE_READONLY).warningDetail());
    raisers.feedback->dismiss();

    raisers.writes.follow(backlog(0));
    raisers.writes.follow(backlog(1));
    EXPECT_EQ(raisers.standing(), write) << "a new failure after the records went in";

    // Waiting behind another banner, its count follows the records, and the
    // records going in take it out of the line.
    raisers.arrive('R');
    ASSERT_EQ(raisers.standing(), kKeyring);
    ASSERT_EQ(raisers.feedback->waitingCount(), 1);
    raisers.writes.follow(backlog(3));
    EXPECT_EQ(raisers.standing(), kKeyring) << "a changed count does not push the keyring away";
    EXPECT_EQ(raisers.feedback->waitingCount(), 1) << "changed where it waits, not added";
    raisers.writes.follow(backlog(0));
    EXPECT_EQ(raisers.feedback->waitingCount(), 0);
    raisers.feedback->dismiss();
    EXPECT_FALSE(raisers.feedback->banner());
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
