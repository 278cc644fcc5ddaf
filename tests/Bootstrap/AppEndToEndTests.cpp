// The real `wortfunk` binary end to end, run inside scripts/with-audio,
// scripts/with-keyring and scripts/with-desktop: a private sound server whose
// default microphone is a pipe fed with German speech, a keyring on a private
// session bus, and a virtual X display with a window manager and a tray host.
// Each test gives the application its own home and data folders.
#include "AppProcessSupport.h"
#include "Bootstrap/HistoryCryptoInstaller.h"
#include "Bootstrap/KeychainHistoryKeyVault.h"
#include "Crypto/SecretServiceKeychain.h"
#include "Foundation/Paths.h"
#include "History/HistoryDefaults.h"
#include "History/HistoryStore.h"
#include "ModelFixtures.h"
#include "Models/ModelCacheLocator.h"
#include "Models/ModelFolders.h"
#include "Models/ModelInventoryStore.h"
#include "Transcription/STTBackendStore.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <nlohmann/json.hpp>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace wf {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

QString environmentPath(const char* name) {
    return QString::fromLocal8Bit(qgetenv(name));
}

using test::eventually;
using test::mainWindowVisible;
using test::runTool;

// The window that holds the keyboard focus, as the window manager says.
QString activeWindow() {
    return runTool(QStringLiteral("xdotool"), {"getactivewindow"});
}
QString activeWindowName() {
    return runTool(QStringLiteral("xdotool"), {"getactivewindow", "getwindowname"});
}

// The window manager names the active window before the X server moves the
// keyboard to it; a key sent in between goes to the window before. True when
// the window called `name` is active and holds the keyboard.
bool windowHoldsKeyboard(const QString& name) {
    const QString active = runTool(QStringLiteral("xdotool"), {"getactivewindow"});
    if (active.isEmpty() || active != runTool(QStringLiteral("xdotool"), {"getwindowfocus", "-f"})) {
        return false;
    }
    // A window of its own (no parent window) carries the application's name
    // after its title.
    const QString shown = activeWindowName();
    return shown == name || shown == name + QString::fromUtf8(" — Wortfunk");
}

// Points HOME and the XDG data, config and state folders of this process
// (and so of every process it starts) at a fresh folder; restores them after.
class PrivateHome {
public:
    PrivateHome() {
        for (const auto& [name, below] : kFolders) {
            saved_[name] = qgetenv(name);
            const QString path = dir_.path() + QLatin1Char('/') + QLatin1String(below);
            QDir().mkpath(path);
            qputenv(name, path.toLocal8Bit());
        }
    }
    ~PrivateHome() {
        for (const auto& [name, value] : saved_) {
            qputenv(name, value);
        }
    }
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

private:
    static constexpr std::pair<const char*, const char*> kFolders[] = {
        {"HOME", "home"},
        {"XDG_DATA_HOME", "home/.local/share"},
        {"XDG_CONFIG_HOME", "home/.config"},
        {"XDG_STATE_HOME", "home/.local/state"}};
    test::TempDir dir_;
    std::map<const char*, QByteArray> saved_;
};

// A started process whose merged output is collected while the test waits.
class Child {
public:
    explicit Child(const QString& program, const QStringList& arguments = {},
                   std::optional<cpu_set_t> processors = std::nullopt) {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        if (processors) {
            process_.setChildProcessModifier(
                [mask = *processors] { sched_setaffinity(0, sizeof mask, &mask); });
        }
        process_.start(program, arguments);
    }
    ~Child() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() { return process_.waitForStarted(10000); }
    const QString& output() {
        process_.waitForReadyRead(20);
        output_ += QString::fromUtf8(process_.readAll());
        return output_;
    }
    bool waitFor(const QString& text, std::chrono::seconds limit = 30s) {
        return eventually([&] { return output().contains(text); }, limit);
    }
    // SIGTERM and the exit status; `meanwhile` runs between the two.
    std::optional<int> terminate(const std::function<void()>& meanwhile = {}) {
        process_.terminate();
        if (meanwhile) {
            meanwhile();
        }
        if (!process_.waitForFinished(10000)) {
            return std::nullopt;
        }
        return process_.exitCode();
    }
    qint64 pid() const { return process_.processId(); }
    void write(const QByteArray& line) {
        process_.write(line);
        process_.waitForBytesWritten(5000);
    }

private:
    QProcess process_;
    QString output_;
};

// One of the processors this test may run on, the one it runs on now, so
// copies of the test running side by side spread out. The speech engine runs
// a worker per processor the application may use.
cpu_set_t oneProcessor() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    int chosen = sched_getcpu();
    if (chosen < 0 || chosen >= CPU_SETSIZE || CPU_ISSET(chosen, &allowed) == 0) {
        chosen = 0;
        while (chosen < CPU_SETSIZE - 1 && CPU_ISSET(chosen, &allowed) == 0) {
            ++chosen;
        }
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(chosen, &one);
    return one;
}

// The JSON-lines log file(s) of this home, one object per line.
std::vector<Json> logRecords() {
    std::vector<Json> records;
    const QDir logs(Paths::logsDir());
    for (const QString& name :
         logs.entryList({QStringLiteral("wortfunk-*.jsonl")}, QDir::Files, QDir::Name)) {
        QFile file(logs.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        for (const QByteArray& line : file.readAll().split('\n')) {
            Json record = Json::parse(line.constData(), line.constData() + line.size(), nullptr, false);
            if (!line.isEmpty() && !record.is_discarded()) {
                records.push_back(std::move(record));
            }
        }
    }
    return records;
}

std::vector<Json> withEvent(const std::vector<Json>& records, const std::string& event) {
    std::vector<Json> found;
    for (const Json& record : records) {
        if (record.value("event", std::string()) == event) {
            found.push_back(record);
        }
    }
    return found;
}

bool logHasEvent(const std::string& event) {
    return !withEvent(logRecords(), event).empty();
}

// Writes the speech of scripts/with-audio into the sound server's microphone
// pipe at the pipe's real-time rate (48 kHz, 16 bit, mono), over and over,
// until destroyed.
class SpeechFeeder {
public:
    SpeechFeeder() {
        QFile speech(environmentPath("WF_TEST_SPEECH_RAW"));
        if (speech.open(QIODevice::ReadOnly)) {
            speech_ = speech.readAll();
        }
        fifo_ = ::open(qgetenv("WF_TEST_MIC_FIFO").constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fifo_ >= 0 && !speech_.isEmpty()) {
            thread_ = std::jthread([this](std::stop_token stop) { feed(stop); });
        }
    }
    ~SpeechFeeder() {
        thread_ = {};
        if (fifo_ >= 0) {
            ::close(fifo_);
        }
    }
    SpeechFeeder(const SpeechFeeder&) = delete;
    SpeechFeeder& operator=(const SpeechFeeder&) = delete;

    bool feeding() const { return thread_.joinable(); }

private:
    static constexpr qsizetype kChunkBytes = 48'000 * 2 / 100; // 10 ms

    void feed(const std::stop_token& stop) {
        qsizetype offset = 0;
        auto next = std::chrono::steady_clock::now();
        while (!stop.stop_requested()) {
            const qsizetype length = std::min(kChunkBytes, speech_.size() - offset);
            // A full pipe (the server fell behind) drops the chunk; the
            // pace stays real time either way.
            (void)::write(fifo_, speech_.constData() + offset, static_cast<std::size_t>(length));
            offset = (offset + length) % speech_.size();
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
    }

    QByteArray speech_;
    int fifo_ = -1;
    std::jthread thread_;
};

// Presses and releases keys of the virtual display as a keyboard would.
class XTestKeyboard {
public:
    XTestKeyboard()
        : display_(XOpenDisplay(nullptr)) {}
    ~XTestKeyboard() {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }
    XTestKeyboard(const XTestKeyboard&) = delete;
    XTestKeyboard& operator=(const XTestKeyboard&) = delete;

    bool available() const { return display_ != nullptr; }
    // `code` is a Linux input key code; X key codes are 8 higher.
    void press(unsigned code) { send(code, True); }
    void release(unsigned code) { send(code, False); }

private:
    void send(unsigned code, Bool down) {
        XTestFakeKeyEvent(display_, code + 8, down, CurrentTime);
        XSync(display_, False);
    }

    Display* display_;
};

class MemoryHistoryDefaults final : public HistoryDefaults {
public:
    std::optional<std::int64_t> integer(const QString& key) const override {
        const auto it = values_.find(key);
        return it == values_.end() ? std::nullopt : std::optional(it->second);
    }
    void setInteger(const QString& key, std::int64_t value) override { values_[key] = value; }

private:
    std::map<QString, std::int64_t> values_;
};

// What the receiving window last reported.
struct Receiver {
    std::optional<QString> activeWindow;
    QString text;

    static Receiver parse(const QString& output) {
        Receiver seen;
        for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (line.startsWith(QLatin1String("active "))) {
                seen.activeWindow = line.mid(7);
            } else if (line.startsWith(QLatin1String("text "))) {
                seen.text = QString::fromUtf8(QByteArray::fromBase64(line.mid(5).toLatin1()));
            }
        }
        return seen;
    }
};

class AppEndToEnd : public ::testing::Test {
protected:
    static QString wortfunk() { return environmentPath("WF_WORTFUNK"); }

    // Whisper is installed the way the application accepts a verified local
    // model: the file in its folder, the ".verified" marker and a verified
    // inventory entry. The Parakeet files cannot be verified against the
    // published digest, so the tiny Whisper fixture stands in.
    static void installWhisperFixture() {
        const QString folder = ModelFolders::modelDir(LocalSTTEngine::whisperLargeV3);
        ASSERT_TRUE(QDir().mkpath(folder));
        const ModelCacheLocator locator;
        ASSERT_TRUE(fixtures::writeWhisperModel(locator.whisperBinURL().toStdString()));
        ASSERT_TRUE(locator.writeVerifiedFlag(LocalSTTEngine::whisperLargeV3));
        ModelInventoryStore(ModelInventoryStore::defaultFile())
            .updateEntry(LocalSTTEngine::whisperLargeV3,
                         [](ModelInventoryEntry& entry) { entry.verified = true; });

        STTBackendConfig backend = STTBackendConfig::defaultConfig();
        backend.localEngine = LocalSTTEngine::whisperLargeV3;
        STTBackendStore(STTBackendStore::defaultFile()).save(backend);
    }

    static void writeDefaults(const QByteArray& json) {
        const QString path = environmentPath("XDG_CONFIG_HOME") + QStringLiteral("/Wortfunk/defaults.json");
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(json);
    }

    PrivateHome home_;
};

// Inside scripts/with-wayland: keys go through the desktop (scripts/wayland-keys).
bool onWayland() {
    return qEnvironmentVariableIsSet("WF_WAYLAND_DESKTOP");
}

bool desktopKeys(const QString& action, const QStringList& keys) {
    return QProcess::execute(environmentPath("WF_WAYLAND_KEYS"), QStringList{action} + keys) == 0;
}

// Waits until the button `name` of the application's active alert holds the
// keyboard focus, as its accessibility bridge tells (scripts/portal-dialog):
// a key is sent only once the alert shows the key before took effect, as a
// key sent early or into the wrong button would not be told apart from a
// fault of the application.
bool controlFocused(const QString& role, const QString& name) {
    return QProcess::execute(environmentPath("WF_PORTAL_DIALOG"),
                             {QStringLiteral("--app"), QStringLiteral("Wortfunk"), QStringLiteral("until"),
                              QStringLiteral("focused"), role, name}) == 0;
}
bool alertButtonFocused(const QString& name) {
    return controlFocused(QStringLiteral("push button"), name);
}

// The windows the window manager lists from the bottom up, as xdotool names
// them; empty where it keeps no such list.
QStringList stackingOrder() {
    const QString listed = runTool(QStringLiteral("xprop"), {"-root", "_NET_CLIENT_LIST_STACKING"});
    const qsizetype ids = listed.indexOf(QLatin1Char('#'));
    QStringList order;
    if (ids < 0) {
        return order;
    }
    for (const QString& id : listed.mid(ids + 1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const qulonglong value = id.trimmed().toULongLong(&ok, 16);
        if (ok) {
            order.append(QString::number(value));
        }
    }
    return order;
}

TEST_F(AppEndToEnd, HeldChordDictatesIntoTheFocusedWindowAndIntoHistory) {
    installWhisperFixture();
    writeDefaults(R"({"hasCompletedLayer3Onboarding":true})"); // no first-launch question over the window
    SpeechFeeder speech;
    ASSERT_TRUE(speech.feeding()) << "needs scripts/with-audio (speech file and microphone pipe)";
    XTestKeyboard keyboard;
    ASSERT_TRUE(keyboard.available());
    const bool wayland = onWayland();

    // The tiny model's runs (the warm-up and the dictation) are nearly all
    // hand-offs between ggml's workers, which wait for each other by
    // spinning: with several workers on a busy machine each step waits for a
    // descheduled one, and a run takes many seconds (under the thread
    // sanitiser longer than the engine's deadline, and the dictation then
    // fails instead of reaching the paste). On one processor the engine runs
    // them on one thread.
    if (wayland) {
        // Its start-up alerts are answered through the accessibility bus.
        qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    }
    Child app(wortfunk(), {}, oneProcessor());
    qunsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
    ASSERT_TRUE(app.started());
    if (wayland) {
        // Without keyboard devices a Wayland session hears the chord in every
        // window only where the desktop's shortcut portal binds it (KDE);
        // elsewhere it refuses, and the chord is heard in X11 windows only.
        // Every desktop here offers the portal; what the application says
        // waits for its answer, which on a busy machine takes a while.
        const auto portalSettled = [&app] {
            return app.output().contains(QStringLiteral("push-to-talk bound as")) ||
                   app.output().contains(QStringLiteral("push-to-talk lost"));
        };
        ASSERT_TRUE(eventually(portalSettled, 120s)) << qPrintable(app.output());
        if (app.output().contains(QStringLiteral("push-to-talk bound as"))) {
            ASSERT_TRUE(app.waitFor(QStringLiteral("keyboard access: global-shortcuts")))
                << qPrintable(app.output());
            EXPECT_TRUE(app.output().contains(QStringLiteral("accessibility trusted: 1")));
            ASSERT_TRUE(app.waitFor(QStringLiteral("Wortfunk v4 ready"))) << qPrintable(app.output());
            EXPECT_TRUE(app.output().contains(
                QStringLiteral("input on Wayland: key source portal, hold works everywhere: 1")));
            EXPECT_FALSE(app.output().contains(QStringLiteral("solange ein X11-Fenster den Fokus hat")));
        } else {
            // The alert on X11 windows is passed by its last button
            // ("Weiter"), reached with Tab from its first, which has the
            // focus; KDE's registration, where it happens, may move the
            // keyboard for a moment: keys go after the alert holds it.
            ASSERT_TRUE(app.waitFor(QStringLiteral("keyboard access: x11-windows-only")))
                << qPrintable(app.output());
            EXPECT_TRUE(app.output().contains(QStringLiteral("accessibility trusted: 0")));
            ASSERT_TRUE(eventually([] { return windowHoldsKeyboard(QStringLiteral("Wortfunk")); }))
                << qPrintable(activeWindowName());
            ASSERT_TRUE(alertButtonFocused(QStringLiteral("Anleitung öffnen")));
            ASSERT_TRUE(desktopKeys(QStringLiteral("tap"), {"Tab"}));
            ASSERT_TRUE(alertButtonFocused(QStringLiteral("Wortfunk neu starten")));
            ASSERT_TRUE(desktopKeys(QStringLiteral("tap"), {"Tab"}));
            ASSERT_TRUE(alertButtonFocused(QStringLiteral("Weiter")));
            ASSERT_TRUE(desktopKeys(QStringLiteral("tap"), {"space"}));
            // A hold cannot be heard in every window: a second alert names
            // the toggle command. It has one button.
            ASSERT_TRUE(app.waitFor(QStringLiteral("input on Wayland: "))) << qPrintable(app.output());
            EXPECT_TRUE(app.output().contains(QStringLiteral("hold works everywhere: 0")));
            ASSERT_TRUE(eventually([] { return windowHoldsKeyboard(QStringLiteral("Wortfunk")); }))
                << qPrintable(activeWindowName());
            ASSERT_TRUE(alertButtonFocused(QStringLiteral("OK")));
            ASSERT_TRUE(desktopKeys(QStringLiteral("tap"), {"Return"}));
            ASSERT_TRUE(app.waitFor(QStringLiteral("Wortfunk v4 ready"))) << qPrintable(app.output());
            EXPECT_TRUE(app.output().contains(QStringLiteral("solange ein X11-Fenster den Fokus hat")));
        }
    } else {
        ASSERT_TRUE(app.waitFor(QStringLiteral("Wortfunk v4 ready"))) << qPrintable(app.output());
        ASSERT_TRUE(app.output().contains(QStringLiteral("accessibility trusted: 1")));
    }
    // The application's own window comes forward first (its activation
    // follows its mapping); the receiving window opens after it, so it holds
    // the focus when the chord is pressed.
    ASSERT_TRUE(eventually([] { return activeWindowName() == QString::fromUtf8("Dashboard — Wortfunk"); }));

    if (wayland) {
        qputenv("QT_QPA_PLATFORM", "xcb"); // the receiver is an X11 window
    }
    Child receiver(environmentPath("WF_PASTE_RECEIVER"));
    qunsetenv("QT_QPA_PLATFORM");
    ASSERT_TRUE(receiver.started());
    ASSERT_TRUE(eventually([&] {
        const auto focused = Receiver::parse(receiver.output()).activeWindow;
        return focused && *focused == activeWindow();
    })) << qPrintable(receiver.output());

    // Hold right Alt (the right Option key of the default chord) while the
    // speech plays, then let go.
    // On Wayland the hold is longer than the hotkey's watchdog would let a
    // recording run whose release was never seen.
    const auto hold = wayland ? 3000ms : 1500ms;
    // Where the desktop's shortcut portal bound the chord (KDE), the chord
    // reaches it through the compositor's own keyboard; where the portal
    // refused, XInput 2 hears it in the X11 window.
    QStringList route;
    if (wayland) {
        if (app.output().contains(QStringLiteral("push-to-talk bound as"))) {
            route.append(QStringLiteral("--compositor"));
        }
    }
    const auto rightAlt = [&route](const char* action) {
        return QProcess::execute(environmentPath("WF_WAYLAND_KEYS"),
                                 route + QStringList{QString::fromLatin1(action), QStringLiteral("Alt_R")}) ==
               0;
    };
    if (wayland) {
        ASSERT_TRUE(rightAlt("down"));
    } else {
        keyboard.press(KEY_RIGHTALT);
    }
    const bool recording = eventually([] { return logHasEvent("audio.start"); });
    if (recording) {
        std::this_thread::sleep_for(hold);
    }
    if (wayland) {
        ASSERT_TRUE(rightAlt("up"));
    } else {
        keyboard.release(KEY_RIGHTALT);
    }
    ASSERT_TRUE(recording) << qPrintable(app.output());

    ASSERT_TRUE(eventually([&] { return !Receiver::parse(receiver.output()).text.isEmpty(); }))
        << qPrintable(app.output());
    ASSERT_TRUE(eventually([] { return logHasEvent("inject.end"); })) << qPrintable(app.output());
    const QString pasted = Receiver::parse(receiver.output()).text;
    const std::vector<Json> log = logRecords();

    // A dictation the window does not take (read-only now) ends in the
    // "Nicht eingefügt" sheet, a window of its own: the main window stays
    // behind. Once the user closed it, the keyboard is back in the user's
    // window, and the next dictation arrives there.
    const auto dictate = [&] {
        const auto pressed = withEvent(logRecords(), "audio.start").size();
        if (wayland) {
            ASSERT_TRUE(rightAlt("down"));
        } else {
            keyboard.press(KEY_RIGHTALT);
        }
        const bool started =
            eventually([&] { return withEvent(logRecords(), "audio.start").size() > pressed; });
        if (started) {
            std::this_thread::sleep_for(hold);
        }
        if (wayland) {
            ASSERT_TRUE(rightAlt("up"));
        } else {
            keyboard.release(KEY_RIGHTALT);
        }
        ASSERT_TRUE(started) << qPrintable(app.output());
    };
    const auto tap = [&](unsigned code, const char* name) {
        if (wayland) {
            ASSERT_TRUE(desktopKeys(QStringLiteral("tap"), {QString::fromLatin1(name)}));
        } else {
            keyboard.press(code);
            keyboard.release(code);
        }
    };
    receiver.write("readonly\n");
    ASSERT_TRUE(receiver.waitFor(QStringLiteral("readonly")));
    dictate();
    ASSERT_FALSE(HasFatalFailure());
    const QString sheetTitle = QString::fromUtf8("Nicht eingefügt");
    QString sheet;
    ASSERT_TRUE(eventually(
        [&] {
            sheet = runTool(QStringLiteral("xdotool"), {"search", "--name", "^Nicht eingefügt$"});
            return !sheet.isEmpty();
        },
        60s))
        << qPrintable(app.output());
    EXPECT_NE(activeWindowName(), QString::fromUtf8("Dashboard — Wortfunk"))
        << "the main window came forward";
    // The sheet shows above the user's window, which keeps the keyboard: what
    // the user types meanwhile does not go into the sheet.
    const QString userWindow = activeWindow();
    for (int look = 0; look < 10; ++look) {
        ASSERT_TRUE(windowHoldsKeyboard(QStringLiteral("Empfangsfenster")))
            << "the sheet took the keyboard: " << qPrintable(activeWindowName());
        std::this_thread::sleep_for(100ms);
    }
    // (sway tiles the sheet beside the user's window: nothing is above another there.)
    const bool tiled = qEnvironmentVariable("WF_WAYLAND_DESKTOP") == QLatin1String("sway");
    if (const QStringList order = stackingOrder(); !tiled && order.contains(userWindow)) {
        EXPECT_GT(order.indexOf(sheet), order.indexOf(userWindow)) << "the sheet is behind the user's window";
    }
    // The user turns to the sheet (a click) and closes it with the keyboard:
    // Tab from the text to "Kopieren", to "Schließen", and space. Each key
    // goes once the one before took effect, where the accessibility bus
    // tells (on Wayland); the text has the focus from the start. (sway only
    // marks a window that asks for the keyboard: the click is sway's own
    // focus command.)
    if (qEnvironmentVariable("WF_WAYLAND_DESKTOP") == QLatin1String("sway")) {
        runTool(QStringLiteral("swaymsg"),
                {QStringLiteral("[pid=%1 title=\"^Nicht eingefügt\"] focus").arg(app.pid())});
    } else {
        runTool(QStringLiteral("xdotool"), {"windowactivate", "--sync", sheet});
    }
    ASSERT_TRUE(eventually([&] { return windowHoldsKeyboard(sheetTitle); }))
        << qPrintable(activeWindowName());
    if (wayland) {
        ASSERT_TRUE(controlFocused(QStringLiteral("text"), QStringLiteral("Diktierter Text")));
    }
    tap(KEY_TAB, "Tab");
    if (wayland) {
        ASSERT_TRUE(alertButtonFocused(QStringLiteral("Kopieren")));
    }
    tap(KEY_TAB, "Tab");
    if (wayland) {
        ASSERT_TRUE(alertButtonFocused(QStringLiteral("Schließen")));
    }
    tap(KEY_SPACE, "space");
    ASSERT_TRUE(eventually([&] {
        const auto focused = Receiver::parse(receiver.output()).activeWindow;
        return focused && *focused == activeWindow() &&
               windowHoldsKeyboard(QStringLiteral("Empfangsfenster"));
    })) << "the keyboard went to "
        << qPrintable(activeWindowName());
    receiver.write("editable\n");
    ASSERT_TRUE(receiver.waitFor(QStringLiteral("editable")));
    dictate();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(eventually([&] { return Receiver::parse(receiver.output()).text == pasted + pasted; }))
        << qPrintable(Receiver::parse(receiver.output()).text);

    EXPECT_EQ(app.terminate(), 143);

    // One history entry; the window received its cleaned text plus the
    // separating space, nothing else.
    SecretServiceKeychain keychain;
    KeychainHistoryKeyVault vault(keychain);
    ASSERT_TRUE(AppBootstrap::installHistoryCrypto(vault));
    MemoryHistoryDefaults defaults;
    auto store =
        HistoryStore::loadOrSeed(HistoryStore::defaultFile(), HistoryStore::defaultRetentionDays, defaults);
    ASSERT_TRUE(store);
    ASSERT_FALSE((*store)->isInMemory());
    ASSERT_EQ((*store)->entries().size(), 3u);
    const auto& entry = (*store)->entries().back();
    EXPECT_FALSE(entry->rawText().trimmed().isEmpty());
    const QString processed = entry->processedText();
    ASSERT_FALSE(processed.trimmed().isEmpty());
    EXPECT_EQ(pasted, processed.endsWith(QLatin1Char(' ')) ? processed : processed + QLatin1Char(' '));

    // The log: one press and release, and every record of the dictation
    // carries the one session id of this recording.
    EXPECT_EQ(withEvent(log, "hotkey.press").size(), 1u);
    EXPECT_EQ(withEvent(log, "hotkey.release").size(), 1u);
    EXPECT_TRUE(withEvent(log, "hotkey.resync.release").empty()) << "the release was seen, not restored";
    EXPECT_FALSE(app.output().contains(QStringLiteral("phantom recording")));
    const auto stopped = withEvent(log, "audio.stop");
    ASSERT_EQ(stopped.size(), 1u);
    // The recording ran from the press to the release: at least the hold.
    const double seconds = std::stod(stopped[0]["meta"].value("durationS", std::string("0")));
    EXPECT_GE(seconds, std::chrono::duration<double>(hold).count()) << seconds;
    std::set<std::string> sessions;
    for (const Json& record : log) {
        if (record.contains("sessionId")) {
            sessions.insert(record["sessionId"].get<std::string>());
        }
    }
    ASSERT_EQ(sessions.size(), 1u);
    const std::string session = *sessions.begin();
    // The session begins once the recorder runs, so "audio.start" may come
    // just before it; everything from the release on is inside it.
    EXPECT_EQ(withEvent(log, "audio.start").size(), 1u);
    for (const char* event : {"audio.stop", "transcribe.dictation.begin", "transcribe.dictation.ok"}) {
        const auto records = withEvent(log, event);
        ASSERT_EQ(records.size(), 1u) << event;
        EXPECT_EQ(records[0].value("sessionId", std::string()), session) << event;
    }
    const auto injected = withEvent(log, "inject.begin");
    ASSERT_EQ(injected.size(), 1u);
    EXPECT_EQ(injected[0]["meta"].value("target", std::string()), "wf-paste-receiver");
    EXPECT_EQ(withEvent(log, "inject.done").size(), 1u);
}

TEST_F(AppEndToEnd, QuitWithTheChordHeldKeepsTheDictation) {
    if (onWayland()) {
        GTEST_SKIP() << "the chord is pressed through XTest";
    }
    installWhisperFixture();
    writeDefaults(R"({"hasCompletedLayer3Onboarding":true})");
    SpeechFeeder speech;
    ASSERT_TRUE(speech.feeding()) << "needs scripts/with-audio (speech file and microphone pipe)";
    XTestKeyboard keyboard;
    ASSERT_TRUE(keyboard.available());
    Child app(wortfunk(), {}, oneProcessor());
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.waitFor(QStringLiteral("Wortfunk v4 ready"))) << qPrintable(app.output());
    ASSERT_TRUE(eventually([] { return activeWindowName() == QString::fromUtf8("Dashboard — Wortfunk"); }));
    Child receiver(environmentPath("WF_PASTE_RECEIVER"));
    ASSERT_TRUE(receiver.started());
    ASSERT_TRUE(eventually([&] {
        const auto focused = Receiver::parse(receiver.output()).activeWindow;
        return focused && *focused == activeWindow();
    })) << qPrintable(receiver.output());

    // Logged out (SIGTERM) while the chord is still down.
    keyboard.press(KEY_RIGHTALT);
    const bool recording = eventually([] { return logHasEvent("audio.start"); });
    if (recording) {
        std::this_thread::sleep_for(1500ms);
    }
    // The user lets go once the quit has taken the recording: a paste sent
    // while the chord is still down would reach the target as Ctrl+Alt+V.
    const auto status = app.terminate([&] {
        app.waitFor(QStringLiteral("quit: the chord was still held"), 10s);
        keyboard.release(KEY_RIGHTALT);
    });
    ASSERT_TRUE(recording) << qPrintable(app.output());
    EXPECT_EQ(status, 143) << qPrintable(app.output());
    const std::vector<Json> log = logRecords();
    EXPECT_EQ(withEvent(log, "lifecycle.quit.heldRecordingReleased").size(), 1u) << qPrintable(app.output());

    // The recording became one history entry: transcribed and pasted within
    // the quit's bound, or kept for the next start when it could not finish.
    SecretServiceKeychain keychain;
    KeychainHistoryKeyVault vault(keychain);
    ASSERT_TRUE(AppBootstrap::installHistoryCrypto(vault));
    MemoryHistoryDefaults defaults;
    auto store =
        HistoryStore::loadOrSeed(HistoryStore::defaultFile(), HistoryStore::defaultRetentionDays, defaults);
    ASSERT_TRUE(store);
    const auto kept = withEvent(log, "lifecycle.quit.runsKept");
    const QDir keptAudio(Paths::appSupport() + QStringLiteral("/pending-audio"));
    if (kept.empty()) {
        ASSERT_EQ((*store)->entries().size(), 1u) << qPrintable(app.output());
        const QString processed = (*store)->entries().front()->processedText();
        ASSERT_FALSE(processed.trimmed().isEmpty());
        // Pasted, or (a paste the bound cut short, as on a busy machine) the
        // user was told that the text is in the history.
        if (withEvent(log, "lifecycle.quit.pasteUnfinished").empty()) {
            EXPECT_EQ(Receiver::parse(receiver.output()).text,
                      processed.endsWith(QLatin1Char(' ')) ? processed : processed + QLatin1Char(' '))
                << qPrintable(app.output());
        } else {
            EXPECT_TRUE(app.output().contains(QString::fromUtf8("Der Text steht im Verlauf.")))
                << qPrintable(app.output());
        }
        EXPECT_TRUE(keptAudio.entryList(QDir::Files).isEmpty());
    } else {
        EXPECT_EQ(kept[0]["meta"].value("kept", std::string()), "1");
        EXPECT_TRUE((*store)->entries().empty());
        EXPECT_EQ(keptAudio.entryList({QStringLiteral("*.audio")}, QDir::Files).size(), 1);
    }
}

TEST_F(AppEndToEnd, HiddenDockIconKeepsTheWindowClosedAtLaunch) {
    // A returning user: with no verified model the first-launch sheet would
    // bring the window forward regardless of the setting.
    installWhisperFixture();
    writeDefaults(R"({"hideDockIcon":true})");

    Child app(wortfunk());
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.waitFor(QStringLiteral("Wortfunk v4 ready"))) << qPrintable(app.output());
    // The main menu is installed one turn after the launch finished, when the
    // window's 0.15 s presentation would already be scheduled.
    ASSERT_TRUE(app.waitFor(QStringLiteral("main menu:")));
    // The tray icon is there ...
    const QString pid = QString::number(app.pid());
    EXPECT_TRUE(eventually([&] {
        return !runTool("xdotool", {"search", "--onlyvisible", "--pid", pid}).isEmpty();
    }));
    // ... and the window stays closed well past its presentation delay.
    const bool shown = eventually(mainWindowVisible, 2s);
    EXPECT_FALSE(shown);
    EXPECT_FALSE(app.output().contains(QStringLiteral("first-launch")));

    EXPECT_EQ(app.terminate(), 143);
}

} // namespace
} // namespace wf
