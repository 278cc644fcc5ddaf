// The composition root booted the way the application boots it, with a
// speech engine that takes its time, for the quit tests: the termination
// signals find a dictation in flight, and the next start shows what they left.
//
//   wf_root_quit_harness
//
// Environment: WF_TEST_STT_SECONDS (how long the engine works on a dictation,
// default 0), WF_TEST_STT_FAIL=1 (the engine then fails instead of
// answering), WF_TEST_STT_EMPTY=1 (it then answers an empty text),
// WF_TEST_RUN_AS=<uid> (started as root: runs as that user and group, for
// whom a file without read permission is unreadable), WF_TEST_WINDOWS=1 (the tray icon and the windows on the
// display the environment names, instead of none), WF_TEST_LAYER3_ENDPOINT (a remote Layer-3 endpoint; every
// dictation then goes through Layer 3; without it Layer 3 is off), WF_TEST_KEYRING (the file the keyring
// of this harness lives in, so that a second start opens what the first
// sealed), WF_TEST_KEYRING_AWAY=1 (the keyring does not answer until the
// "keyring back" command), WF_TEST_READY_EARLY=1 ("ready" once the history
// is loaded, while what the last quit kept may still be on its way into it).
//
// Reads commands from standard input, one a line:
//   dictate           queues a dictation of 2 s; answers "queued"
//   entries           "entry <id> <decision> <held 0|1> <processed text, base64>" per history
//                     entry, then "entries end"
//   retranscribe <id> asks for "Erneut transkribieren" of the entry
//   keyring back      the keyring answers again; the history key is asked for at once
//   plant <n>         keeps <n> recordings of 0.5 s on disk as a quit leaves them, each
//                     sealed as the application seals it; answers "planted <n>"
//   display lost      what Qt's X11 plugin does when the X server goes: its
//                     warning, then exit(1)
//   banner            "banner <message> | <detail>" of the banner standing, or "banner none"
//   hide window       hides the main window (to the tray)
//   quit              "Beenden", as the tray's panel and the main menu quit
// Says "ready" once the history is loaded and what the last quit kept is
// listed, "transcribing" when the engine is called, and "restored <n>" after
// each later listing of kept recordings (a late history key). With windows,
// "on screen: <texts>" whenever the quit's window shows something new, its
// texts read through the accessibility interfaces, " | " between them.
#include "Bootstrap/AppBootSequence.h"
#include "Bootstrap/AppDependencies.h"
#include "Bootstrap/HistoryCryptoInstaller.h"
#include "Dictation/DictationResultPipeline.h"
#include "Dictation/PendingAudioStore.h"
#include "History/HistoryEntry.h"
#include "RootTestSupport.h"
#include "Storage/JSONFileUserDefaults.h"

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace {

using namespace wf;

void say(const QString& line) {
    std::fputs(qUtf8Printable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

// A keyring in a JSON file, read and written whole on every call.
class FileKeychain final : public KeychainStore {
public:
    explicit FileKeychain(QString path)
        : path_(std::move(path)) {}
    std::atomic<bool> away{false};
    std::expected<void, KeychainError> save(const QString& s, const QString& a, const QString& v) override {
        std::lock_guard guard(mutex_);
        if (away) {
            return std::unexpected(KeychainError{KeychainError::Kind::notResponding, QStringLiteral("away")});
        }
        auto items = read();
        items[(s + '/' + a).toStdString()] = v.toStdString();
        write(items);
        return {};
    }
    std::expected<std::optional<QString>, KeychainError> load(const QString& s, const QString& a) override {
        std::lock_guard guard(mutex_);
        if (away) {
            return std::unexpected(KeychainError{KeychainError::Kind::notResponding, QStringLiteral("away")});
        }
        const auto items = read();
        const auto found = items.find((s + '/' + a).toStdString());
        if (found == items.end()) {
            return std::optional<QString>();
        }
        return std::optional<QString>(QString::fromStdString(found->get<std::string>()));
    }
    std::expected<void, KeychainError> remove(const QString& s, const QString& a) override {
        std::lock_guard guard(mutex_);
        auto items = read();
        items.erase((s + '/' + a).toStdString());
        write(items);
        return {};
    }

private:
    nlohmann::json read() const {
        QFile file(path_);
        if (!file.open(QIODevice::ReadOnly)) {
            return nlohmann::json::object();
        }
        const QByteArray bytes = file.readAll();
        auto json =
            nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
        return json.is_object() ? json : nlohmann::json::object();
    }
    void write(const nlohmann::json& items) const {
        QFile file(path_);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            file.write(QByteArray::fromStdString(items.dump()));
        }
    }

    QString path_;
    std::mutex mutex_;
};

// Works `seconds` on every dictation (a stop ends it early), then answers,
// fails when `fails`, or answers an empty text when `empty`.
class SlowEngine final : public TranscriptionEngine {
public:
    SlowEngine(int seconds, bool fails, bool empty)
        : seconds_(seconds)
        , fails_(fails)
        , empty_(empty) {}
    QString displayName() const override { return QStringLiteral("Parakeet TDT v3"); }
    TranscriptionExpected<TranscriptionResult>
    transcribe(std::span<const float> samples, const std::optional<QString>&, std::stop_token stop) override {
        // The start's warm-up (silence) is answered at once.
        if (std::all_of(samples.begin(), samples.end(), [](float sample) { return sample == 0.0F; })) {
            return TranscriptionResult{QString(), displayName(), false};
        }
        say(QStringLiteral("transcribing"));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds_);
        while (std::chrono::steady_clock::now() < until) {
            if (stop.stop_requested()) {
                return std::unexpected(TranscriptionError::cancelled());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (fails_) {
            return std::unexpected(TranscriptionError::other(QStringLiteral("SlowEngine"),
                                                             QStringLiteral("the request timed out")));
        }
        if (empty_) {
            return TranscriptionResult{QString(), displayName(), false};
        }
        return TranscriptionResult{QStringLiteral("das ist ein langsam erkannter satz mit vielen wörtern"),
                                   displayName(), false};
    }

private:
    int seconds_;
    bool fails_;
    bool empty_;
};

// The texts of `widget` and its children as a screen reader reads them.
void readAloud(QAccessibleInterface* node, QStringList& texts) {
    if (node == nullptr) {
        return;
    }
    if (node->role() == QAccessible::StaticText) {
        if (const QString text = node->text(QAccessible::Name); !text.isEmpty()) {
            texts.append(text);
        }
    }
    for (int i = 0; i < node->childCount(); ++i) {
        readAloud(node->child(i), texts);
    }
}

// What the quit's window shows now, or nothing when it is not on screen.
QString quitWindowTexts() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == QLatin1String("quitReportWindow") && window->isVisible()) {
            QStringList texts;
            readAloud(QAccessible::queryAccessibleInterface(window), texts);
            return texts.join(QStringLiteral(" | "));
        }
    }
    return QString();
}

std::vector<float> speech(double seconds) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.3F * static_cast<float>(std::sin(static_cast<double>(i) * 0.2));
    }
    return samples;
}

void answer(AppDependencies& deps, FileKeychain& keychain, const QString& line) {
    if (line == QLatin1String("dictate")) {
        DictationRequest request;
        request.samples = speech(2.0);
        request.heldMs = 2000;
        deps.pipeline().run(std::move(request));
        say(QStringLiteral("queued"));
    } else if (line == QLatin1String("entries")) {
        for (const auto& entry : deps.historyStore().entries()) {
            say(QStringLiteral("entry %1 %2 %3 %4")
                    .arg(entry->id().toString(QUuid::WithoutBraces),
                         entry->summary().layer3InjectDecision.value_or(QStringLiteral("-")),
                         deps.discardedAudio().contains(entry->id()) ? QStringLiteral("1")
                                                                     : QStringLiteral("0"),
                         QString::fromLatin1(entry->processedText().toUtf8().toBase64())));
        }
        say(QStringLiteral("entries end"));
    } else if (line.startsWith(QLatin1String("retranscribe "))) {
        deps.discardedAudio().requestRetranscription(QUuid::fromString(line.mid(13)));
    } else if (line.startsWith(QLatin1String("plant "))) {
        const int count = line.mid(6).toInt();
        PendingAudioStore store;
        const auto samples = speech(0.5);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        int planted = 0;
        for (int i = 0; i < count; ++i) {
            PendingAudioStore::Item item{QUuid::createUuid(), samples, 500, now.addSecs(-count + i), {}, {}};
            planted += store.keep(item) ? 1 : 0;
        }
        say(QStringLiteral("planted %1").arg(planted));
    } else if (line == QLatin1String("display lost")) {
        qWarning("The X11 connection broke (error 1). Did the X11 server die?");
        std::exit(1);
    } else if (line == QLatin1String("banner")) {
        const auto& banner = deps.engineFeedback().banner();
        say(banner ? QStringLiteral("banner %1 | %2").arg(banner->message, banner->detail.value_or(QString()))
                   : QStringLiteral("banner none"));
    } else if (line == QLatin1String("close banner")) {
        deps.engineFeedback().dismiss(); // as the card's close button
        say(QStringLiteral("banner closed"));
    } else if (line == QLatin1String("hide window")) {
        if (QWidget* window = deps.mainWindowWidget(); window != nullptr) {
            window->hide();
        }
        say(QStringLiteral("hidden"));
    } else if (line == QLatin1String("quit")) {
        AppDependencies::quitNow();
    } else if (line == QLatin1String("keyring back")) {
        keychain.away = false;
        deps.historyKeyInstaller().retryNow();
    }
}

} // namespace

int main(int argc, char** argv) {
    // Its libraries are loaded: the rest runs as the other user.
    if (const int uid = qEnvironmentVariableIntValue("WF_TEST_RUN_AS"); uid > 0 && ::geteuid() == 0) {
        if (::setgid(static_cast<gid_t>(uid)) != 0 || ::setuid(static_cast<uid_t>(uid)) != 0) {
            return 2;
        }
    }
    const bool windows = qEnvironmentVariableIntValue("WF_TEST_WINDOWS") == 1;
    if (!windows) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    JSONFileUserDefaults defaults(Paths::settingsDir() + QStringLiteral("/defaults.json"));

    AppBootOptions options = test::quietBootOptions(&defaults);
    test::installStandInLocalEngines(options);
    const int seconds = qEnvironmentVariableIntValue("WF_TEST_STT_SECONDS");
    const bool fails = qEnvironmentVariableIntValue("WF_TEST_STT_FAIL") == 1;
    const bool empty = qEnvironmentVariableIntValue("WF_TEST_STT_EMPTY") == 1;
    options.buildLocalEngine = [seconds, fails, empty](LocalSTTEngine, const QString&) {
        return TranscriptionExpected<TranscriptionEnginePtr>(
            std::make_shared<SlowEngine>(seconds, fails, empty));
    };
    options.showWindows = windows;
    auto keychain = std::make_shared<FileKeychain>(qEnvironmentVariable("WF_TEST_KEYRING"));
    keychain->save(QStringLiteral("de.talvik.wortfunk.rest.llm"), QStringLiteral("api-key"),
                   QStringLiteral("sk-quit"));
    keychain->away = qEnvironmentVariableIntValue("WF_TEST_KEYRING_AWAY") == 1;
    options.makeKeychain = [keychain] { return keychain; };
    options.trustEnvironment = [] {
        AccessibilityTrust::Environment env;
        env.isTrusted = [] { return true; };
        env.runAlert = [](const TrustAlert&) { return -1; };
        env.openHelp = [] {};
        env.relaunch = [] {};
        env.exitProcess = [](int status) { ::_exit(status); };
        env.now = [] { return AccessibilityTrust::Clock::now(); };
        env.schedule = [](std::chrono::milliseconds, AccessibilityTrust::Action) {};
        return env;
    };

    AppBootSequence::mark(AppBootSequence::Phase::prepareFilesystem);
    auto deps = AppDependencies::boot(nullptr, options);
    deps->run();

    Layer3Settings l3 = deps->appSettings().layer3();
    if (const QString endpoint = qEnvironmentVariable("WF_TEST_LAYER3_ENDPOINT"); !endpoint.isEmpty()) {
        l3.layer3MinTokens = 0;
        l3.smoothingBackendChoice = SmoothingBackendChoice::remote;
        l3.smoothingRemote = {.endpoint = QUrl(endpoint), .model = QStringLiteral("m")};
    } else {
        l3.smoothingBackendChoice = SmoothingBackendChoice::off;
    }
    deps->appSettings().setLayer3(l3);

    deps->historyStore().waitUntilLoaded();
    // The kept recordings are listed on the load's notice, read on their own thread.
    QCoreApplication::processEvents();
    const bool readyEarly = qEnvironmentVariableIntValue("WF_TEST_READY_EARLY") == 1;
    while (!deps->isLocalEngineReady() || (!readyEarly && deps->dictation().keptAudioRestoresDone() < 1)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    QTimer restores;
    int saidRestores = readyEarly ? 0 : 1;
    QObject::connect(&restores, &QTimer::timeout, &app, [&] {
        if (const int done = deps->dictation().keptAudioRestoresDone(); done > saidRestores) {
            saidRestores = done;
            say(QStringLiteral("restored %1").arg(done));
        }
    });
    restores.start(20);
    // What the quit's window shows, as it changes; the timer runs inside the
    // quit's waits too, which run the events.
    QTimer screen;
    QString shown;
    QObject::connect(&screen, &QTimer::timeout, &app, [&] {
        if (const QString now = quitWindowTexts(); now != shown) {
            shown = now;
            if (!now.isEmpty()) {
                say(QStringLiteral("on screen: ") + now);
            }
        }
    });
    if (windows) {
        screen.start(20);
    }

    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&commands, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            commands.setEnabled(false);
            return;
        }
        pending.append(buffer, got);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            answer(*deps, *keychain, QString::fromUtf8(pending.left(end)).trimmed());
            pending.remove(0, end + 1);
        }
    });
    say(QStringLiteral("ready"));
    return QApplication::exec();
}
