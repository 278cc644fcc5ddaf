// The keyring the application hands out tells whoever follows an item when a
// save or a removal of that item succeeded, on the follower's thread.
#include "Crypto/ObservedKeychain.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace wf {
namespace {

// Items in memory; `refuse` answers every write with "unavailable".
class MemoryKeychain final : public KeychainStore {
public:
    std::expected<void, KeychainError> save(const QString& s, const QString& a, const QString& v) override {
        if (refuse) {
            return std::unexpected(KeychainError{KeychainError::Kind::unavailable, QStringLiteral("locked")});
        }
        // Inserts a new item or overwrites the one with the same service and account.
        items[{s, a}] = v;
        return {};
    }
    std::expected<std::optional<QString>, KeychainError> load(const QString& s, const QString& a) override {
        const auto it = items.find({s, a});
        return it == items.end() ? std::optional<QString>() : std::optional<QString>(it->second);
    }
    std::expected<void, KeychainError> remove(const QString& s, const QString& a) override {
        if (refuse) {
            return std::unexpected(KeychainError{KeychainError::Kind::unavailable, QStringLiteral("locked")});
        }
        // Erasing a missing key does nothing, so removing an absent item succeeds too; the steps
        // below count on that.
        items.erase({s, a});
        return {};
    }

    bool refuse = false;
    std::map<std::pair<QString, QString>, QString> items;
};

// QCoreApplication keeps references to argc and argv, so these are static and outlive it. The
// first call creates the object, later calls return the same one, and it is never deleted.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "observed_keychain_tests";
    static char* argv[] = {name, nullptr};
    static auto* application = new QCoreApplication(argc, argv);
    return *application;
}

const QString kService = QStringLiteral("de.talvik.wortfunk.rest.llm");
const QString kAccount = QStringLiteral("api-key");

TEST(ObservedKeychain, FollowersHearOfTheirItemsSuccessfulWritesOnly) {
    app();
    // The test keeps its own pointer to the wrapped store, so it can switch on refuse and look at
    // the items behind the wrapper's back.
    auto store = std::make_shared<MemoryKeychain>();
    ObservedKeychain keychain(store);
    QObject follower;
    int told = 0;
    keychain.followItem(kService, kAccount, &follower, [&] { ++told; });

    struct Step {
        const char* name;
        std::function<void()> act;
        int toldAfter;
    };
    // The steps run in order on one store, and toldAfter is the running total. The save makes it
    // 1, the load and the writes to other addresses leave it there, the two removals make it 2 and
    // 3, and the refused writes add nothing. An ASSERT failing inside a lambda leaves only that
    // lambda, not the loop.
    const Step steps[] = {
        {"save", [&] { ASSERT_TRUE(keychain.save(kService, kAccount, QStringLiteral("sk-1"))); }, 1},
        {"load tells nothing", [&] { ASSERT_EQ(keychain.load(kService, kAccount)->value(), "sk-1"); }, 1},
        {"another account", [&] { ASSERT_TRUE(keychain.save(kService, QStringLiteral("other"), "x")); }, 1},
        {"another service",
         [&] { ASSERT_TRUE(keychain.remove(QStringLiteral("de.talvik.wortfunk.rest.stt"), kAccount)); }, 1},
        {"remove", [&] { ASSERT_TRUE(keychain.remove(kService, kAccount)); }, 2},
        {"remove of a missing item still succeeds", [&] { ASSERT_TRUE(keychain.remove(kService, kAccount)); },
         3},
        {"refused save",
         [&] {
             // Stays on for the next step, which needs it for its refused removal.
             store->refuse = true;
             ASSERT_FALSE(keychain.save(kService, kAccount, "sk-2"));
         },
         3},
        {"refused remove", [&] { ASSERT_FALSE(keychain.remove(kService, kAccount)); }, 3},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        // Runs any notification still waiting in this thread's event queue before the count is
        // checked.
        QCoreApplication::processEvents();
        EXPECT_EQ(told, step.toldAfter);
    }
    EXPECT_FALSE(store->items.contains({kService, kAccount})) << "the wrapped store holds the items";
}

TEST(ObservedKeychain, AWriteOnAWorkerReachesTheFollowerOnItsThreadAndAGoneFollowerIsNotCalled) {
    app();
    ObservedKeychain keychain(std::make_shared<MemoryKeychain>());
    auto follower = std::make_unique<QObject>();
    std::vector<QThread*> calledOn;
    keychain.followItem(kService, kAccount, follower.get(),
                        [&] { calledOn.push_back(QThread::currentThread()); });

    // The join makes sure the save has finished, so an empty calledOn means the call is waiting in
    // the queue rather than not yet made. It also keeps the two threads from touching calledOn at
    // once.
    std::thread([&] { ASSERT_TRUE(keychain.save(kService, kAccount, QStringLiteral("sk-1"))); }).join();
    EXPECT_TRUE(calledOn.empty()) << "queued onto the follower's thread";
    QCoreApplication::processEvents();
    EXPECT_EQ(calledOn, std::vector<QThread*>{QThread::currentThread()});

    std::thread([&] { ASSERT_TRUE(keychain.remove(kService, kAccount)); }).join();
    // The follower goes while the notification of the removal may still be queued for it.
    // Processing events must then not call it, so the size stays at 1 from the earlier save.
    follower.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(calledOn.size(), 1u);
}

} // namespace
} // namespace wf
