// The history key at start over a scripted keyring: a slow answer holds the
// start only briefly and installs the key late, texts of the run sealed
// meanwhile open with it afterwards; a locked keyring gets one unlock prompt
// and is asked again; a keyring without a key while the history holds records
// says so before the new key is stored.
#include "Bootstrap/HistoryCryptoInstaller.h"
#include "History/HistoryCryptoKeyStore.h"
#include "History/HistoryCryptoProvider.h"
#include "History/HistoryEntry.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace wf {
namespace {

using namespace std::chrono_literals;

// A keyring whose answers the test decides, and which can be held so that
// every call waits until the test lets it go.
class ScriptedKeyring final : public KeychainStore {
public:
    // The event is noted even when the call then fails, and a failure returns before the
    // assignment, so a failed save leaves the stored value as it was.
    std::expected<void, KeychainError> save(const QString&, const QString&, const QString& value) override {
        // wait() locks the same mutex, which is not recursive, so it has to finish before the lock
        // below is taken.
        wait();
        const std::lock_guard lock(mutex_);
        events.push_back("save");
        if (failure) {
            return std::unexpected(*failure);
        }
        stored = value;
        return {};
    }
    std::expected<std::optional<QString>, KeychainError> load(const QString&, const QString&) override {
        wait();
        const std::lock_guard lock(mutex_);
        events.push_back("load");
        if (failure) {
            return std::unexpected(*failure);
        }
        // An empty optional here is the keyring's "no such item", which the installer must tell
        // apart from a failure.
        return stored;
    }
    std::expected<void, KeychainError> remove(const QString&, const QString&) override { return {}; }
    // This neither waits nor clears the failure: whether the prompt succeeds and whether the next
    // load works are scripted separately.
    std::expected<bool, KeychainError> unlockOnce() override {
        const std::lock_guard lock(mutex_);
        events.push_back("unlock");
        return unlockAnswer;
    }

    void hold() {
        const std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            // The flag changes under the mutex, so a caller between its check and its sleep in
            // wait() cannot miss the wake-up. The inner block ends the lock before the
            // notification, and the woken thread can take the mutex at once.
            const std::lock_guard lock(mutex_);
            held_ = false;
        }
        wake_.notify_all();
    }
    void set(std::optional<KeychainError> answer) {
        const std::lock_guard lock(mutex_);
        failure = std::move(answer);
    }
    // Returns a copy, so a test can walk through the events while the installer's calls go on
    // adding to them.
    std::vector<std::string> seen() {
        const std::lock_guard lock(mutex_);
        return events;
    }
    // Lets a test's own callback enter the same ordered list as the keyring calls, which is how
    // the order of counting and saving is checked.
    void note(const std::string& event) {
        const std::lock_guard lock(mutex_);
        events.push_back(event);
    }

    // The tests use this field without the mutex, but only before start() or once the installer
    // has settled.
    std::optional<QString> stored;
    std::optional<KeychainError> failure;
    bool unlockAnswer = false;

private:
    void wait() {
        std::unique_lock lock(mutex_);
        // The predicate is tested before sleeping and after each wake-up, so an open keyring
        // passes straight through and a spurious wake-up does not let a held call go on.
        wake_.wait(lock, [this] { return !held_; });
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    bool held_ = false;
    std::vector<std::string> events;
};

// Builds the form in which the keyring holds a key: 32 equal bytes as Base64, which gives 44
// characters.
QString storedKey(char byte) {
    return QString::fromLatin1(QByteArray(32, byte).toBase64());
}

// Runs the GUI thread's events until `done` holds or `limit` passed.
template <class Done> bool runUntil(Done done, std::chrono::milliseconds limit = 10s) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        // The condition is asked before the limit, so it is tried at least once, and a condition
        // that already holds succeeds whatever the limit is.
        if (clock.elapsed() > limit.count()) {
            return false;
        }
        // The 20 ms bound one pass, so a steady flow of events cannot keep the condition and the
        // limit from being looked at.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The provider is process-wide, so each test starts on a per-run key and leaves none of its own
// keys to the next one.
struct HistoryKeyInstallerTest : ::testing::Test {
    void SetUp() override { HistoryCryptoProvider::resetToEphemeralForTesting(); }
    void TearDown() override { HistoryCryptoProvider::resetToEphemeralForTesting(); }

    // The defaults suit a keyring that answers at once: a wait far longer than needed, a retry
    // after 50 ms so that tests see it soon, and a history without records, which gives no reason
    // for a notice about unreadable entries.
    static HistoryKeyInstaller::Options options(std::chrono::milliseconds startWait = 2000ms) {
        HistoryKeyInstaller::Options chosen;
        chosen.startWait = startWait;
        chosen.retryDelays = {50ms};
        chosen.recordsOnDisk = [] { return std::expected<std::int64_t, QString>(0); };
        return chosen;
    }
};

TEST_F(HistoryKeyInstallerTest, AnAnswerWithinTheWaitInstallsTheKeyBeforeTheStoreOpens) {
    auto keyring = std::make_shared<ScriptedKeyring>();
    keyring->stored = storedKey('\x2a');
    HistoryKeyInstaller installer(keyring, options());
    // No events are processed between this call and the checks, so the key must be in place when
    // start() returns.
    installer.start();
    EXPECT_EQ(installer.state(), HistoryKeyInstaller::State::installed);
    EXPECT_FALSE(HistoryCryptoProvider::isEphemeral());
    EXPECT_FALSE(installer.notice().has_value());
}

TEST_F(HistoryKeyInstallerTest, ASlowKeyringHoldsTheStartBrieflyAndTheRunsTextsAreSealedAgainWithTheLateKey) {
    auto keyring = std::make_shared<ScriptedKeyring>();
    keyring->stored = storedKey('\x07');
    // Held before start(), so the first load is certain to block and the 150 ms wait has to run
    // out.
    keyring->hold();
    HistoryKeyInstaller installer(keyring, options(150ms));
    std::shared_ptr<const HistoryCrypto> perRunSeen;
    QObject::connect(&installer, &HistoryKeyInstaller::installedLate,
                     [&](const std::shared_ptr<const HistoryCrypto>& perRun) { perRunSeen = perRun; });

    QElapsedTimer clock;
    clock.start();
    installer.start();
    EXPECT_LT(clock.elapsed(), 2000); // the wait's bound, not the keyring's
    EXPECT_EQ(installer.state(), HistoryKeyInstaller::State::asking);
    EXPECT_TRUE(HistoryCryptoProvider::isEphemeral());

    // A dictation stored meanwhile is sealed with the per-run key.
    HistoryEntryInit init;
    init.rawText = QStringLiteral("roh");
    init.processedText = QStringLiteral("Grüße aus Köln");
    init.userCorrection = QStringLiteral("Korrektur");
    // The entry seals its texts with the key current at this moment, so it has to be created
    // before the keyring is released.
    HistoryEntry entry(init);
    // Kept to compare with the object that the signal hands over; both comparisons below are of
    // shared pointers, so they are about identity and not about key bytes.
    const auto perRun = HistoryCryptoProvider::current();

    keyring->release();
    // The late answer reaches the installer through the event loop, so it can only arrive while
    // runUntil processes events.
    ASSERT_TRUE(runUntil([&] { return perRunSeen != nullptr; }));
    EXPECT_EQ(installer.state(), HistoryKeyInstaller::State::installed);
    EXPECT_EQ(perRunSeen, perRun);
    const auto persistent = HistoryCryptoProvider::current();
    EXPECT_NE(persistent, perRun);
    // Unreadable with the persistent key until sealed again; then readable,
    // and a second pass changes nothing.
    EXPECT_TRUE(entry.processedText().isEmpty());
    // Takes the key the texts were sealed with and then the one to seal them with. It returns
    // whether something changed, which is why the same call gives false the second time.
    EXPECT_TRUE(entry.resealFrom(*perRunSeen, *persistent));
    EXPECT_EQ(entry.processedText(), QStringLiteral("Grüße aus Köln"));
    EXPECT_EQ(entry.rawText(), QStringLiteral("roh"));
    EXPECT_EQ(entry.userCorrection(), QStringLiteral("Korrektur"));
    EXPECT_FALSE(entry.resealFrom(*perRunSeen, *persistent));
}

TEST_F(HistoryKeyInstallerTest, ALockedKeyringIsPromptedOnceAndAskedAgainUntilItAnswers) {
    auto keyring = std::make_shared<ScriptedKeyring>();
    keyring->stored = storedKey('\x11');
    // The key is stored but each load fails as locked until the failure is taken away, so the
    // installer must not conclude that there is no key.
    keyring->set(KeychainError{KeychainError::Kind::locked, QStringLiteral("locked")});
    keyring->unlockAnswer = false; // the user chose "Abbrechen"
    HistoryKeyInstaller installer(keyring, options());
    installer.start();
    EXPECT_EQ(installer.state(), HistoryKeyInstaller::State::perRunKey);
    ASSERT_TRUE(installer.notice().has_value());
    EXPECT_EQ(installer.notice()->headline, QStringLiteral("Schlüsselbund gesperrt"));
    EXPECT_TRUE(installer.retryPending());
    EXPECT_TRUE(HistoryCryptoProvider::isEphemeral());
    const auto afterStart = keyring->seen();
    // The refused prompt is not followed by another load within start(); the next one belongs to
    // the retry.
    EXPECT_EQ(afterStart, (std::vector<std::string>{"load", "unlock"}));

    // Later attempts ask again (the store itself prompts once per run, so
    // their unlock requests show nothing); once the keyring answers the key
    // goes in.
    ASSERT_TRUE(runUntil([&] { return keyring->seen().size() >= 4; }));
    // Four events mean that one retry has run in full: load, unlock, load, unlock. Only then does
    // the keyring begin to answer, so the key can come only from a further retry.
    keyring->set(std::nullopt);
    ASSERT_TRUE(runUntil([&] { return installer.state() == HistoryKeyInstaller::State::installed; }));
    EXPECT_FALSE(installer.notice().has_value());
    EXPECT_FALSE(HistoryCryptoProvider::isEphemeral());
    for (const std::string& event : keyring->seen()) {
        EXPECT_NE(event, "save") << "a key that could not be read must never be replaced";
    }
}

TEST_F(HistoryKeyInstallerTest, NotRespondingKeepsThePerRunKeyAndSaysSo) {
    auto keyring = std::make_shared<ScriptedKeyring>();
    keyring->set(KeychainError{KeychainError::Kind::notResponding, QStringLiteral("no answer in time")});
    HistoryKeyInstaller installer(keyring, options());
    installer.start();
    EXPECT_EQ(installer.state(), HistoryKeyInstaller::State::perRunKey);
    ASSERT_TRUE(installer.notice().has_value());
    EXPECT_EQ(installer.notice()->headline, QStringLiteral("Schlüsselbund antwortet nicht"));
    // Only the locked failure leads to an unlock request; this one ends after a single load.
    EXPECT_EQ(keyring->seen(), (std::vector<std::string>{"load"})); // no prompt: it is not locked
}

TEST_F(HistoryKeyInstallerTest, AnEmptyKeyringBesideStoredRecordsIsSaidBeforeTheNewKeyIsStored) {
    struct Case {
        std::expected<std::int64_t, QString> records;
        bool said;
        QString text = {};
    };
    // The rows cover the forms of the notice: none for zero records, the singular for one, the
    // plural with German digit grouping for 3382 (shown as 3.382), and a text without a number
    // when the count itself failed.
    const Case cases[] = {
        {0, false},
        {1, true,
         QStringLiteral("1 älterer Eintrag bleibt unverändert gespeichert, ist mit dem neuen "
                        "Schlüssel aber nicht lesbar und erscheint ohne Text.")},
        {3382, true, QStringLiteral("3.382 ältere Einträge bleiben unverändert gespeichert, sind")},
        {std::unexpected(QStringLiteral("locked file")), true, QStringLiteral("Ältere Einträge bleiben")}};
    for (const Case& c : cases) {
        HistoryCryptoProvider::resetToEphemeralForTesting();
        auto keyring = std::make_shared<ScriptedKeyring>();
        // The local variable hides the fixture's function of the same name, hence the qualified
        // call.
        auto options = HistoryKeyInstallerTest::options();
        // The lambda takes its own copy of the count and shares the keyring, so it does not depend
        // on the loop's variables when the installer calls it.
        options.recordsOnDisk = [keyring, records = c.records] {
            keyring->note("count");
            return records;
        };
        HistoryKeyInstaller installer(keyring, options);
        installer.start();
        EXPECT_EQ(installer.state(), HistoryKeyInstaller::State::installed);
        EXPECT_TRUE(keyring->stored.has_value());
        // Counted after the keyring said "none" (load, load again inside the
        // add) and before the key was stored.
        EXPECT_EQ(keyring->seen(), (std::vector<std::string>{"load", "load", "count", "save"}));
        // A count that failed is told as well: only a known zero keeps the installer silent.
        EXPECT_EQ(installer.notice().has_value(), c.said);
        if (c.said) {
            EXPECT_TRUE(installer.notice()->text.contains(c.text)) << installer.notice()->text.toStdString();
        }
    }
}

// An item that can be loaded but not decoded counts neither as a missing key nor as a passing
// failure. The run stays on its per-run key with a notice, no retry is planned, and the stored
// text is not overwritten.
TEST_F(HistoryKeyInstallerTest, ADamagedItemIsLeftAloneAndNotAskedForAgain) {
    auto keyring = std::make_shared<ScriptedKeyring>();
    keyring->stored = QStringLiteral("not base64 ✗");
    HistoryKeyInstaller installer(keyring, options());
    installer.start();
    EXPECT_EQ(installer.state(), HistoryKeyInstaller::State::perRunKey);
    EXPECT_FALSE(installer.retryPending());
    ASSERT_TRUE(installer.notice().has_value());
    EXPECT_EQ(keyring->stored, QStringLiteral("not base64 ✗"));
}

} // namespace
} // namespace wf

// The test program brings its own main because the installer's late answers and retries need an
// application object whose events can be processed.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
