/*
 * Drives an LLMBackendController against in-memory keyrings and a loopback HTTP server, and checks
 * what it reports about the stored API key and the connection test. The fixture puts an
 * ObservedKeychain between the controller and a MemoryKeychain, so that changes made through the
 * controller are signalled while items a test plants directly in the map are not. Keyring calls
 * are answered from a worker, so a test asks for something, lets `answered()` or `runTest()` run
 * the event loop until the answer is in, and only then looks at the state or alters the fake. The
 * last test swaps in a keyring that holds its calls, to show that the GUI thread goes on
 * meanwhile.
 */
#include "Crypto/KeychainStore.h"
#include "Crypto/ObservedKeychain.h"
#include "Layer3/QStringPrinting.h"
#include "Settings/AppSettings.h"
#include "Storage/JSONFileUserDefaults.h"
#include "Supervision/LLMBackendController.h"
#include "support/EventLog.h"
#include "support/LoopbackHTTPServer.h"
#include "support/SpinUntil.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTimer>
#include <condition_variable>
#include <gtest/gtest.h>
#include <latch>
#include <map>
#include <memory>
#include <mutex>

namespace wf {
namespace {

using Server = test::LoopbackHTTPServer;
using Status = RemoteAPIConnectionTestStatus;

// One application object serves the whole process, built on first use. QCoreApplication keeps
// references to `argc` and `argv`, so they are static as well and outlive the call.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "llm_backend_controller_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// Items in memory; every operation can be made to fail like a locked keyring.
class MemoryKeychain final : public KeychainStore {
public:
    std::expected<void, KeychainError> save(const QString& service, const QString& account,
                                            const QString& value) override {
        // The refusal comes before the map is touched, so a failed save leaves an earlier value as
        // it was; a successful one overwrites it.
        if (failing) {
            return std::unexpected(KeychainError{KeychainError::Kind::unavailable, QStringLiteral("locked")});
        }
        items[{service, account}] = value;
        return {};
    }
    std::expected<std::optional<QString>, KeychainError> load(const QString& service,
                                                              const QString& account) override {
        if (failing) {
            return std::unexpected(KeychainError{KeychainError::Kind::unavailable, QStringLiteral("locked")});
        }
        // A missing item is a successful answer holding `nullopt`, which is different from an
        // error. An item stored with an empty string comes back as an optional that has a value.
        const auto found = items.find({service, account});
        return found == items.end() ? std::nullopt : std::optional<QString>(found->second);
    }
    std::expected<void, KeychainError> remove(const QString& service, const QString& account) override {
        if (failing) {
            return std::unexpected(KeychainError{KeychainError::Kind::unavailable, QStringLiteral("locked")});
        }
        // Erasing an item that is not there does nothing and still counts as success, which the
        // second delete in DeleteNotifiesAlsoWithoutAStoredKey depends on.
        items.erase({service, account});
        return {};
    }

    // Looks straight into the map, past `failing` and past the controller, so a test can tell what
    // was really written. Call it once the pending calls have answered.
    std::optional<QString> key() const {
        const auto found =
            items.find({QStringLiteral("de.talvik.wortfunk.rest.llm"), QStringLiteral("api-key")});
        return found == items.end() ? std::nullopt : std::optional<QString>(found->second);
    }

    // Neither this flag nor the map has a lock, although the controller's calls arrive from a
    // worker. Change them only while no call is under way: before asking, or after `answered()`.
    bool failing = false;
    std::map<std::pair<QString, QString>, QString> items;
};

// A keyring that takes every call and answers none until the test lets it
// go; then each call ends as the Secret Service's store ends one it gave up
// on. Counts the calls it took.
class SilentKeychain final : public KeychainStore {
public:
    std::expected<void, KeychainError> save(const QString&, const QString&, const QString&) override {
        return hold<void>();
    }
    std::expected<std::optional<QString>, KeychainError> load(const QString&, const QString&) override {
        return hold<std::optional<QString>>();
    }
    std::expected<void, KeychainError> remove(const QString&, const QString&) override {
        return hold<void>();
    }

    // Opens the gate for good: calls already held end, and later ones fail without waiting.
    // Calling it again changes nothing, so a test may call it and still leave a scope guard to do
    // the same.
    void giveUp() {
        {
            std::lock_guard lock(mutex_);
            givenUp_ = true;
        }
        wake_.notify_all();
    }
    // Can be polled while calls are held, because waiting on the condition variable releases the
    // mutex.
    int calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    // Counts the call before waiting, so `calls()` already includes one that is still held. The
    // predicate covers spurious wakeups and calls that arrive after `giveUp()`. The three
    // operations differ only in `T`, as the error converts to each of their result types.
    template <class T> std::expected<T, KeychainError> hold() {
        std::unique_lock lock(mutex_);
        ++calls_;
        wake_.wait(lock, [&] { return givenUp_; });
        return std::unexpected(
            KeychainError{KeychainError::Kind::notResponding, QStringLiteral("no answer in time")});
    }

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool givenUp_ = false;
    int calls_ = 0;
};

struct LLMBackendControllerTest : ::testing::Test {
    LLMBackendControllerTest() { app(); }

    // The order of the members matters: each is built from ones above it, and destruction runs
    // backwards, so the controller is gone before the settings it was given by reference.
    test::ScopedXdgHome home;
    JSONFileUserDefaults defaults{home.root().file(QStringLiteral("config/defaults.json"))};
    std::unique_ptr<AppSettings> settings = AppSettings::loadOrSeed(defaults);
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    // The keyring as the application hands it out: it tells of every change.
    std::shared_ptr<ObservedKeychain> observed = std::make_shared<ObservedKeychain>(keychain);
    // Held by pointer so that a test can replace it with a controller on another keyring.
    std::unique_ptr<LLMBackendController> controller =
        std::make_unique<LLMBackendController>(*settings, observed);
    // Sees only changes that pass through `observed`. Writing to `keychain->items` directly leaves
    // the count alone, so tests can plant a key without disturbing it.
    QSignalSpy notified{observed.get(), &ObservedKeychain::itemChanged};

    // The keyring is asked on a worker: waits until every call asked for has
    // answered here.
    void answered() {
        // Any state but `checking` ends the wait, including the one for a keyring that gave no
        // answer. A timeout is recorded as a failure but returns only from this helper; the
        // calling test goes on.
        ASSERT_TRUE(test::spinUntil([&] {
            return controller->storedAPIKeyCheck() != RemoteAPIBackendController::StoredAPIKeyCheck::checking;
        }));
    }

    // Changes the settings only. A test result already shown is not cleared here, so tests that
    // change the configuration between runs call `resetConnectionTest()` themselves. Passing
    // `nullopt` removes the endpoint.
    void configure(SmoothingBackendChoice choice, std::optional<QString> endpoint, const QString& model) {
        Layer3Settings layer3 = settings->layer3();
        layer3.smoothingBackendChoice = choice;
        layer3.smoothingRemote.endpoint = endpoint ? std::optional<QUrl>(QUrl(*endpoint)) : std::nullopt;
        layer3.smoothingRemote.model = model;
        settings->setLayer3(layer3);
    }

    // Runs the test and waits until it has left `running`; every status it passed.
    std::vector<Status> runTest() {
        std::vector<Status> seen;
        // Connected before the run starts, because `running` is set inside `runConnectionTest()`
        // itself and would otherwise be missed.
        auto connection =
            QObject::connect(controller.get(), &RemoteAPIBackendController::connectionTestStatusChanged,
                             [&] { seen.push_back(controller->connectionTestStatus()); });
        controller->runConnectionTest();
        // A run refused at the outset never enters `running`, so this wait ends at once and `seen`
        // holds just the failure.
        EXPECT_TRUE(test::spinUntil(
            [&] { return controller->connectionTestStatus().state != Status::Case::running; }));
        // The lambda writes to the local `seen`, so it must not stay connected after the return.
        QObject::disconnect(connection);
        return seen;
    }

    // Turns each record into "level|message", for example "notice|LLM API-Key gespeichert
    // (Keychain)". Nothing is filtered out, so an empty list means that the log recorded nothing
    // at all.
    static QStringList settingsRecords(const test::EventLog& log) {
        QStringList out;
        for (const QJsonObject& record : log.records()) {
            out << record.value(QStringLiteral("level")).toString() + QLatin1Char('|') +
                       record.value(QStringLiteral("message")).toString();
        }
        return out;
    }
};

TEST_F(LLMBackendControllerTest, SaveStoresTheTrimmedKeyAndNotifiesOnce) {
    test::EventLog log;
    const QString key = QStringLiteral("sk-proj-abcdefghijklmnop1234");
    // Two spaces in front and a newline behind, as a pasted key might have; the stored value must
    // equal the bare key.
    controller->setPendingAPIKey(QStringLiteral("  ") + key + QStringLiteral("\n"));
    controller->saveAPIKey();
    answered();

    EXPECT_EQ(keychain->key(), key);
    EXPECT_EQ(controller->pendingAPIKey(), QString());
    EXPECT_TRUE(controller->hasStoredAPIKey());
    EXPECT_EQ(controller->storedAPIKeyMask(), RemoteAPIBackendController::maskAPIKey(key));
    // The check above only ties the mask to `maskAPIKey()`. This one demands that the 16 letters
    // in the middle of the key stay hidden, whatever that function returns.
    EXPECT_FALSE(controller->storedAPIKeyMask()->contains(QStringLiteral("abcdefghijklmnop")));
    ASSERT_EQ(notified.count(), 1);
    EXPECT_EQ(notified.at(0),
              (QVariantList{QStringLiteral("de.talvik.wortfunk.rest.llm"), QStringLiteral("api-key")}));
    EXPECT_EQ(settingsRecords(log), QStringList{QStringLiteral("notice|LLM API-Key gespeichert (Keychain)")});
}

TEST_F(LLMBackendControllerTest, BlankKeyOrRefusedWriteChangesNothing) {
    test::EventLog log;
    controller->setPendingAPIKey(QStringLiteral(" \n\t "));
    controller->saveAPIKey();
    answered();
    EXPECT_TRUE(keychain->items.empty());
    // A blank entry is left in the field as typed; only a successful save empties it.
    EXPECT_EQ(controller->pendingAPIKey(), QStringLiteral(" \n\t "));

    // Save and delete both meet the locked keyring before anything is checked, so the expectations
    // below cover the two refusals together: the typed key is kept, nobody is notified and nothing
    // is logged.
    keychain->failing = true;
    controller->setPendingAPIKey(QStringLiteral("typed-key-123"));
    controller->saveAPIKey();
    answered();
    controller->deleteAPIKey();
    answered();
    EXPECT_EQ(controller->pendingAPIKey(), QStringLiteral("typed-key-123"));
    EXPECT_FALSE(controller->hasStoredAPIKey());
    EXPECT_EQ(notified.count(), 0);
    EXPECT_TRUE(settingsRecords(log).isEmpty());
}

TEST_F(LLMBackendControllerTest, DeleteNotifiesAlsoWithoutAStoredKey) {
    keychain->items[{QStringLiteral("de.talvik.wortfunk.rest.llm"), QStringLiteral("api-key")}] =
        QStringLiteral("sk-abcdefghijklmnopqrst");
    // The key was planted behind the controller's back, so it learns of it only through this read.
    controller->refreshStoredAPIKeyState();
    answered();
    ASSERT_TRUE(controller->hasStoredAPIKey());

    test::EventLog log;
    controller->deleteAPIKey();
    answered();
    EXPECT_FALSE(keychain->key());
    EXPECT_FALSE(controller->hasStoredAPIKey());
    EXPECT_FALSE(controller->storedAPIKeyMask());
    controller->deleteAPIKey(); // nothing stored: still a successful delete
    answered();
    EXPECT_FALSE(controller->hasStoredAPIKey());
    // One for each delete, the second of which found nothing; the planted key is not among them.
    EXPECT_EQ(notified.count(), 2);
    EXPECT_EQ(settingsRecords(log), (QStringList{QStringLiteral("notice|LLM API-Key gelöscht (Keychain)"),
                                                 QStringLiteral("notice|LLM API-Key gelöscht (Keychain)")}));
}

TEST_F(LLMBackendControllerTest, StoredStateFollowsTheKeyringAndSurvivesAnUnansweredRead) {
    EXPECT_FALSE(controller->hasStoredAPIKey()); // nothing read at construction
    keychain->items[{QStringLiteral("de.talvik.wortfunk.rest.llm"), QStringLiteral("api-key")}] = QString();
    controller->refreshStoredAPIKeyState();
    answered();
    EXPECT_TRUE(controller->hasStoredAPIKey()); // an empty value is a stored value
    // Even an empty value gets a visible mask, a single bullet, so the view has something to show
    // for it.
    EXPECT_EQ(controller->storedAPIKeyMask(), QStringLiteral("\u2022"));

    // A refused read says nothing about what is stored, so the answer of the last successful read
    // has to stand.
    keychain->failing = true;
    controller->refreshStoredAPIKeyState();
    answered();
    EXPECT_TRUE(controller->hasStoredAPIKey());
}

TEST_F(LLMBackendControllerTest, ConnectionTestOnlyForAConfiguredRemoteChoice) {
    struct Case {
        SmoothingBackendChoice choice;
        std::optional<QString> endpoint;
        const char* model;
        bool expected;
    };
    // Each row after the first differs from it in exactly one field, so a wrong result points at
    // one condition. The third row shows that a model name of nothing but whitespace counts as
    // missing here.
    const Case cases[] = {
        {SmoothingBackendChoice::remote, "https://api.test/v1", "m", true},
        {SmoothingBackendChoice::remote, std::nullopt, "m", false},
        {SmoothingBackendChoice::remote, "https://api.test/v1", " \t", false},
        {SmoothingBackendChoice::automatic, "https://api.test/v1", "m", false},
        {SmoothingBackendChoice::llamaCppDefault, "https://api.test/v1", "m", false},
        {SmoothingBackendChoice::off, "https://api.test/v1", "m", false},
    };
    for (const auto& c : cases) {
        configure(c.choice, c.endpoint, QString::fromLatin1(c.model));
        EXPECT_EQ(controller->canRunConnectionTest(), c.expected)
            << rawValue(c.choice).toStdString() << " " << c.model;
    }
}

TEST_F(LLMBackendControllerTest, MissingEndpointOrModelFailsWithoutRunning) {
    const std::pair<std::optional<QString>, const char*> cases[] = {{std::nullopt, "m"},
                                                                    {"https://api.test/v1", ""}};
    for (const auto& [endpoint, model] : cases) {
        configure(SmoothingBackendChoice::remote, endpoint, QString::fromLatin1(model));
        // Without the reset the second pass would start from the first one's identical failure. It
        // happens before `runTest()` begins listening, so an idle status does not appear in the
        // list.
        controller->resetConnectionTest();
        EXPECT_EQ(runTest(),
                  std::vector<Status>{Status::failure(QStringLiteral("Endpoint oder Modell fehlt."))});
    }
}

TEST_F(LLMBackendControllerTest, RefusedConfigurationsRunThenFailWithTheBackendsError) {
    // Both rows use plain HTTP to another host. The first has a blank model name as well and must
    // report that, which fixes the order of the two checks. The second raw string needs the
    // delimiter `t` because its text contains a closing parenthesis followed by a quote, which
    // would end a plain one.
    const std::pair<const char*, const char*> cases[] = {
        {" ", R"(backendUnavailable(reason: "remote model name empty"))"},
        {"m",
         R"t(backendUnavailable(reason: "endpoint requires HTTPS (plain HTTP only for this machine)"))t"},
    };
    for (const auto& [model, failure] : cases) {
        configure(SmoothingBackendChoice::remote, QStringLiteral("http://api.test/v1"),
                  QString::fromLatin1(model));
        controller->resetConnectionTest();
        EXPECT_EQ(runTest(),
                  (std::vector<Status>{Status::running(), Status::failure(QString::fromLatin1(failure))}));
    }
}

TEST_F(LLMBackendControllerTest, AnyAnswerIsASuccessAndTheRequestCarriesTheStoredKeyOnly) {
    // The prompt asks for the word "pong" and the server sends something else, so a success shows
    // that the content of the reply is not compared.
    Server server([](const Server::Request&) {
        Server::Response response;
        response.body = R"({"choices":[{"message":{"content":"nicht pong"}}]})";
        return response;
    });
    configure(SmoothingBackendChoice::remote, server.base() + QStringLiteral("/v1"),
              QStringLiteral(" modell "));

    const auto first = runTest();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0], Status::running());
    EXPECT_EQ(first[1].state, Status::Case::success);
    // Zero is allowed, since an answer over loopback can take less than a millisecond.
    EXPECT_GE(first[1].latencyMs, 0);

    // Planted without a refresh: the second run has to read the keyring itself to send this key.
    // The first run found none and must leave the header out altogether.
    keychain->items[{QStringLiteral("de.talvik.wortfunk.rest.llm"), QStringLiteral("api-key")}] =
        QStringLiteral("k");
    EXPECT_EQ(runTest().back().state, Status::Case::success);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, QByteArray("/v1/chat/completions"));
    EXPECT_EQ(requests[0].headers.count("authorization"), 0u);
    EXPECT_EQ(requests[1].headers.at("authorization"), QByteArray("Bearer k"));
    const QJsonObject body = QJsonDocument::fromJson(requests[0].body).object();
    // The spaces around the name reach the server unchanged; the model is not trimmed on its way
    // out.
    EXPECT_EQ(body.value("model").toString(), QStringLiteral(" modell "));
    // QJsonObject keeps its keys sorted, so "content" comes before "role" here whatever order the
    // request used.
    EXPECT_EQ(QJsonDocument(body.value("messages").toArray()).toJson(QJsonDocument::Compact),
              QByteArray(R"([{"content":"Antworte mit dem einzelnen Wort 'pong'.","role":"system"},)"
                         R"({"content":"ping","role":"user"}])"));
}

TEST_F(LLMBackendControllerTest, AnEditDuringATestShowsIdleAndDropsItsLateResult) {
    // The old request is held until the next test has started. The server
    // answers one connection at a time, so the new request is served once
    // the old one has its answer: the stale result comes back while the new
    // test runs.
    auto answer = std::make_shared<std::latch>(1);
    Server server([answer](const Server::Request& request) {
        // The model name in the body tells the two requests apart. Each gets its own word back
        // with status 500, so the failure text, "HTTP 500: alt" or "HTTP 500: neu", reveals whose
        // result is shown.
        const bool old = request.body.contains(R"("model":"alt")");
        if (old) {
            answer->wait();
        }
        Server::Response response;
        response.status = 500;
        response.body = old ? "alt" : "neu";
        return response;
    });
    // Declared after the server, so a failed assertion releases the held
    // request before the server waits for its handler.
    const std::unique_ptr<std::latch, void (*)(std::latch*)> release(answer.get(), [](std::latch* latch) {
        // Counting a latch down below zero is undefined, so this does so only if the test has not
        // got that far itself.
        if (!latch->try_wait()) {
            latch->count_down();
        }
    });
    std::vector<Status> shown;
    QObject::connect(controller.get(), &RemoteAPIBackendController::connectionTestStatusChanged,
                     controller.get(), [&] { shown.push_back(controller->connectionTestStatus()); });
    configure(SmoothingBackendChoice::remote, server.base(), QStringLiteral("alt"));

    controller->runConnectionTest();
    EXPECT_EQ(controller->connectionTestStatus(), Status::running());
    EXPECT_FALSE(controller->canRunConnectionTest());
    // The old request must have reached the server before the edit; otherwise no late answer would
    // be on its way.
    ASSERT_TRUE(test::spinUntil([&] { return server.requests().size() == 1; }));
    // The user edits the model while the slow test runs.
    configure(SmoothingBackendChoice::remote, server.base(), QStringLiteral("neu"));
    controller->resetConnectionTest();
    EXPECT_EQ(controller->connectionTestStatus(), Status::idle());
    EXPECT_TRUE(controller->canRunConnectionTest());

    // The old request answers after the next test started; only the new result shows.
    controller->runConnectionTest();
    // Released only now that the second run is under way, so that the stale answer arrives while
    // the status is `running` again and could be mistaken for the new one.
    answer->count_down();
    ASSERT_TRUE(
        test::spinUntil([&] { return controller->connectionTestStatus().state == Status::Case::failure; }));
    const Status fresh = Status::failure(QStringLiteral(R"(backendUnavailable(reason: "HTTP 500: neu"))"));
    EXPECT_EQ(controller->connectionTestStatus(), fresh);
    // Four changes and no fifth: had the stale answer been accepted, a failure with "alt" would
    // stand between the second `running` and the last entry.
    EXPECT_EQ(shown, (std::vector<Status>{Status::running(), Status::idle(), Status::running(), fresh}));
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(LLMBackendControllerTest, UnansweredKeyringReadFailsTheTest) {
    configure(SmoothingBackendChoice::remote, QStringLiteral("https://api.test/v1"), QStringLiteral("m"));
    keychain->failing = true;
    const auto seen = runTest();
    ASSERT_EQ(seen.size(), 2u);
    // The expected error has an empty detail while the fake keyring's says "locked", so the text
    // shown to the user must depend on the kind alone.
    EXPECT_EQ(seen[1], Status::failure(KeychainError{KeychainError::Kind::unavailable, {}}.userText()));
}

TEST_F(LLMBackendControllerTest, ASilentKeyringNeverHoldsTheGuiThreadAndItsSilenceIsShown) {
    using Check = RemoteAPIBackendController::StoredAPIKeyCheck;
    auto silent = std::make_shared<SilentKeychain>();
    // Whatever ends first, the test or a failed assertion, the held calls end.
    const std::unique_ptr<SilentKeychain, void (*)(SilentKeychain*)> release(
        silent.get(), [](SilentKeychain* k) { k->giveUp(); });
    // This keyring is handed over directly, without an ObservedKeychain, so the fixture's
    // `notified` plays no part here. The signal spy below is made afterwards because it has to
    // watch the new controller.
    controller = std::make_unique<LLMBackendController>(*settings, silent);
    configure(SmoothingBackendChoice::remote, QStringLiteral("https://api.test/v1"), QStringLiteral("m"));
    QSignalSpy stateChanges(controller.get(), &RemoteAPIBackendController::storedAPIKeyStateChanged);

    // The page opens: the read is asked for and the call returns at once.
    controller->refreshStoredAPIKeyState();
    EXPECT_EQ(controller->storedAPIKeyCheck(), Check::checking);
    // The `checking` state shows only that a read was asked for. Waiting for the count makes sure
    // that the worker is really held inside the keyring before the test goes on.
    ASSERT_TRUE(test::spinUntil([&] { return silent->calls() == 1; }));
    // The GUI thread goes on while the keyring holds the read: a queued event runs.
    bool queuedEventRan = false;
    QTimer::singleShot(0, controller.get(), [&] { queuedEventRan = true; });
    ASSERT_TRUE(test::spinUntil([&] { return queuedEventRan; }));
    EXPECT_EQ(controller->storedAPIKeyCheck(), Check::checking);
    // Opened again meanwhile: the read that waits answers both.
    controller->refreshStoredAPIKeyState();
    // A save and the connection test, asked for while the read waits, return at once too.
    controller->setPendingAPIKey(QStringLiteral("sk-typed-while-silent-0123"));
    controller->saveAPIKey();
    controller->runConnectionTest();
    EXPECT_EQ(controller->connectionTestStatus(), Status::running());
    // The save and the connection test do not end the check: it stays open until the keyring lets
    // go.
    EXPECT_EQ(controller->storedAPIKeyCheck(), Check::checking);

    // From here each call ends with `notResponding`, the one being held and those that come after
    // it.
    silent->giveUp();
    answered();
    ASSERT_TRUE(
        test::spinUntil([&] { return controller->connectionTestStatus().state != Status::Case::running; }));
    // The read, the save and the test's own read; the failed save reads no more.
    EXPECT_EQ(silent->calls(), 3);
    EXPECT_EQ(controller->storedAPIKeyCheck(), Check::unanswered);
    EXPECT_EQ(controller->storedAPIKeyProblem(), QStringLiteral("Schlüsselbund antwortet nicht."));
    // Unlike in the earlier test with a refused read, no read ever succeeded here, so there is no
    // former answer to keep.
    EXPECT_FALSE(controller->hasStoredAPIKey());
    // The save failed, so what the user typed is still in the field.
    EXPECT_EQ(controller->pendingAPIKey(), QStringLiteral("sk-typed-while-silent-0123"));
    EXPECT_EQ(controller->connectionTestStatus(),
              Status::failure(QStringLiteral("Schlüsselbund antwortet nicht.")));
    // Checking, then unanswered: the view heard of both.
    EXPECT_EQ(stateChanges.count(), 2);
}

} // namespace
} // namespace wf
