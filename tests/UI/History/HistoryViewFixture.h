#pragma once

#include "Dictation/EngineFeedbackPresenting.h"
#include "Foundation/FakeScheduler.h"
#include "History/HistoryCryptoProvider.h"
#include "History/HistoryRecordsPort.h"
#include "History/HistoryStore.h"
#include "History/HistoryTestSupport.h"
#include "support/TempDir.h"

#include <QFile>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <sqlite3.h>
#include <vector>

namespace wf::test {

// Banners as the views hand them over.
class RecordingFeedback final : public EngineFeedbackPresenting {
public:
    // One `show` call with its arguments, kept in the order of the calls.
    struct Shown {
        QString message;
        EngineBanner::Kind kind;
        std::optional<QString> detail;
        std::optional<std::chrono::milliseconds> autoDismissAfter;
        bool dismissOnNextSuccess;
        std::optional<EngineBanner::Action> action;
    };
    void show(const QString& message, EngineBanner::Kind kind, const std::optional<QString>& detail,
              std::optional<std::chrono::milliseconds> autoDismissAfter, bool dismissOnNextSuccess,
              std::optional<EngineBanner::Action> action) override {
        shown.push_back({message, kind, detail, autoDismissAfter, dismissOnNextSuccess, std::move(action)});
    }
    // These three record nothing, so a test that looks at `shown` sees banners from `show` alone.
    void setBanner(const EngineBanner&, std::optional<std::chrono::milliseconds>) override {}
    void notifySuccess() override {}
    void showInTurn(const EngineBanner&) override {}
    std::vector<Shown> shown;
};

// A real history store in a temporary folder, sealed with the fixed test
// key, without the retention purge.
class HistoryViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        HistoryCryptoProvider::install(HistoryCrypto(fixtureKey()));
        auto opened = HistoryStore::loadOrSeed(dir.file(QStringLiteral("history.store")), 0, defaults);
        ASSERT_TRUE(opened);
        store = std::move(*opened);
    }
    void TearDown() override {
        store.reset();
        HistoryCryptoProvider::resetToEphemeralForTesting();
    }

    // Raw and processed text are the same here. The returned entry is the object the store was
    // given, so a test can use its id.
    std::shared_ptr<HistoryEntry> add(const QDateTime& at, const QString& text = QStringLiteral("ein Text"),
                                      std::optional<QString> app = std::nullopt, bool favorite = false) {
        HistoryEntryInit init;
        init.timestamp = at;
        init.rawText = text;
        init.processedText = text;
        init.targetAppBundleID = app;
        init.isFavorite = favorite;
        auto entry = std::make_shared<HistoryEntry>(init);
        store->append(entry);
        return entry;
    }
    // `count` entries a minute apart, the newest at `newest`.
    void addMany(int count, const QDateTime& newest, int favoritesEvery = 0) {
        // Counts down so that the oldest is appended first and "Eintrag 0" is the newest. With
        // `favoritesEvery` at 3, entries 0, 3, 6 and so on are favourites.
        for (int i = count - 1; i >= 0; --i) {
            add(newest.addSecs(-60LL * i), QStringLiteral("Eintrag %1").arg(i), std::nullopt,
                favoritesEvery > 0 && i % favoritesEvery == 0);
        }
    }
    // Makes every later deletion fail (once the store's own writes are done:
    // a second connection must not meet them).
    void breakDeletes() const {
        ASSERT_TRUE(store->flush(std::chrono::minutes(1)));
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(dir.file(QStringLiteral("history.store"))).constData(), &db),
                  SQLITE_OK);
        // The trigger is stored in the database file, so it also stops deletions made through the
        // store's own connection.
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TRIGGER fail BEFORE DELETE ON HistoryEntry BEGIN SELECT RAISE(ABORT, "
                               "'disk says no'); END",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }

    // `dir` and `defaults` are declared before `store` and so outlive it: members are destroyed in
    // reverse order.
    TempDir dir;
    MemoryDefaults defaults;
    std::unique_ptr<HistoryStore> store;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    RecordingFeedback feedback;
};

} // namespace wf::test
