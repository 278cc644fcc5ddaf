// The real `wortfunk` binary on a virtual desktop with a keyring that does
// not help: one that never answers (scripts/with-silent-keyring), and a
// gnome-keyring whose login keyring is locked (scripts/with-keyring). Each
// test is registered under its own wrappers and runs in their fresh home.
#include "AppProcessSupport.h"
#include "Crypto/SecretServiceKeychain.h"
#include "support/KeyringControl.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <arpa/inet.h>
#include <linux/input-event-codes.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace wf {
namespace {

using namespace std::chrono_literals;
using test::eventually;

QString environmentPath(const char* name) {
    return QString::fromLocal8Bit(qgetenv(name));
}

QString defaultsFile() {
    return environmentPath("XDG_CONFIG_HOME") + QStringLiteral("/Wortfunk/defaults.json");
}

void writeDefaults(const QJsonObject& values) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(defaultsFile()).absolutePath()));
    QFile file(defaultsFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(values).toJson());
}

QJsonObject readDefaults() {
    QFile file(defaultsFile());
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The JSON-lines log of this home as one text.
QString logText() {
    QString text;
    const QString data = qEnvironmentVariableIsEmpty("XDG_DATA_HOME")
                             ? environmentPath("HOME") + QStringLiteral("/.local/share")
                             : environmentPath("XDG_DATA_HOME");
    const QDir logs(data + QStringLiteral("/Wortfunk/logs"));
    for (const QString& name : logs.entryList({QStringLiteral("wortfunk-*.jsonl")}, QDir::Files)) {
        QFile file(logs.filePath(name));
        if (file.open(QIODevice::ReadOnly)) {
            text += QString::fromUtf8(file.readAll());
        }
    }
    return text;
}

bool logHasEvent(const QString& event) {
    return logText().contains(QStringLiteral("\"event\":\"") + event + u'"');
}

// A port nobody listens on now.
std::uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The status code of a GET of `target` on the local API; 0 when nothing answers.
int statusOf(std::uint16_t port, const QString& target, const QString& token) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return 0;
    }
    const QByteArray request =
        QStringLiteral("GET %1 HTTP/1.1\r\nHost: 127.0.0.1:%2\r\nAuthorization: Bearer %3\r\n"
                       "Connection: close\r\n\r\n")
            .arg(target)
            .arg(port)
            .arg(token)
            .toLatin1();
    (void)::send(fd, request.constData(), static_cast<std::size_t>(request.size()), MSG_NOSIGNAL);
    char head[32] = {};
    const ssize_t got = ::recv(fd, head, sizeof head - 1, MSG_WAITALL);
    ::close(fd);
    // "HTTP/1.1 200 OK"
    return got >= 12 ? QByteArray(head + 9, 3).toInt() : 0;
}

class App {
public:
    App() {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(environmentPath("WF_WORTFUNK"), {});
    }
    ~App() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    bool started() { return process_.waitForStarted(10000); }
    const QString& output() {
        process_.waitForReadyRead(20);
        output_ += QString::fromUtf8(process_.readAll());
        return output_;
    }
    bool waitFor(const QString& text, std::chrono::seconds limit = 30s) {
        return eventually([&] { return output().contains(text); }, limit);
    }
    std::optional<int> terminate() {
        process_.terminate();
        if (!process_.waitForFinished(10000)) {
            return std::nullopt;
        }
        return process_.exitCode();
    }

private:
    QProcess process_;
    QString output_;
};

// Inside scripts/with-silent-keyring and scripts/with-desktop.
TEST(AppKeyring, ASilentKeyringNeitherHoldsTheStartNorTheChordNorSwitchesTheApiOff) {
    const std::uint16_t port = freePort();
    writeDefaults(
        {{"hasCompletedLayer3Onboarding", true}, {"egressApi.enabled", true}, {"egressApi.port", port}});
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);

    QElapsedTimer clock;
    clock.start();
    App app;
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.waitFor(QStringLiteral("Wortfunk v4 ready"))) << qPrintable(app.output());
    // Before, two 25 s waits of the bus held the start for 50 s. The bound is
    // under one such wait, not a speed goal: how fast a start is on a busy
    // machine belongs to the benchmarks.
    constexpr qint64 readyWithin = 20000;
    EXPECT_LE(clock.elapsed(), readyWithin) << qPrintable(app.output());
    EXPECT_TRUE(app.output().contains(QStringLiteral("history key: the keyring has not answered")))
        << qPrintable(app.output());

    // The chord is heard while the keyring still gives no answer.
    XTestFakeKeyEvent(display, KEY_RIGHTALT + 8, True, CurrentTime);
    XSync(display, False);
    const bool pressed = eventually([] { return logHasEvent(QStringLiteral("hotkey.press")); }, 10s);
    XTestFakeKeyEvent(display, KEY_RIGHTALT + 8, False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    EXPECT_TRUE(pressed) << qPrintable(app.output());
    EXPECT_TRUE(eventually([] { return logHasEvent(QStringLiteral("hotkey.release")); }, 10s));

    // The API waits for the keyring and says why; its setting stays on.
    ASSERT_TRUE(eventually([] { return logHasEvent(QStringLiteral("egressApi.token.keyringWait")); }, 20s))
        << qPrintable(logText());
    EXPECT_TRUE(logText().contains(QStringLiteral("no answer in time")));
    EXPECT_FALSE(logHasEvent(QStringLiteral("egressApi.token.error")));
    EXPECT_TRUE(readDefaults().value(QStringLiteral("egressApi.enabled")).toBool(false))
        << qPrintable(QJsonDocument(readDefaults()).toJson());

    EXPECT_EQ(app.terminate(), 143);
    EXPECT_TRUE(readDefaults().value(QStringLiteral("egressApi.enabled")).toBool(false));
}

// Inside scripts/with-keyring and scripts/with-desktop.
TEST(AppKeyring, ALockedKeyringKeepsTheApiOnAndItAnswersOnceUnlocked) {
    SecretServiceKeychain keychain;
    const QString token = QStringLiteral("token-from-an-earlier-run-0123456789abcdefghi");
    ASSERT_TRUE(
        keychain.save(QStringLiteral("de.talvik.wortfunk.egress.token"), QStringLiteral("bearer"), token));
    ASSERT_EQ(test::lockLoginKeyring(), "");
    const std::uint16_t port = freePort();
    writeDefaults(
        {{"hasCompletedLayer3Onboarding", true}, {"egressApi.enabled", true}, {"egressApi.port", port}});

    App app;
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.waitFor(QStringLiteral("Wortfunk v4 ready"))) << qPrintable(app.output());
    ASSERT_TRUE(eventually([] { return logHasEvent(QStringLiteral("egressApi.token.keyringWait")); }, 20s))
        << qPrintable(logText());
    EXPECT_EQ(statusOf(port, QStringLiteral("/api/v1/health"), token), 0); // not listening yet
    EXPECT_TRUE(readDefaults().value(QStringLiteral("egressApi.enabled")).toBool(false));

    ASSERT_EQ(test::unlockLoginKeyring(), "");
    // Asked again on its own; then the stored token (not a new one) opens the API.
    ASSERT_TRUE(
        eventually([&] { return statusOf(port, QStringLiteral("/api/v1/transcripts"), token) == 200; }, 60s))
        << qPrintable(logText());
    EXPECT_FALSE(logHasEvent(QStringLiteral("egressApi.token.generate")));
    EXPECT_TRUE(logHasEvent(QStringLiteral("egressApi.token.keyringBack")));
    EXPECT_TRUE(readDefaults().value(QStringLiteral("egressApi.enabled")).toBool(false));
    // The history key came with it.
    EXPECT_TRUE(
        eventually([&] { return app.output().contains(QStringLiteral("history crypto key loaded")); }, 60s))
        << qPrintable(app.output());

    EXPECT_EQ(app.terminate(), 143);
}

} // namespace
} // namespace wf
