// The one client of sway's IPC against a stand-in sway on a socket of the
// test's own: a busy sway answers late, drops a connection or has no room
// for one yet; the focused window it can name is named all the same, and a
// command is never sent twice.
#include "Desktop/FrontmostApplication.h"
#include "Desktop/SwayCommand.h"
#include "Desktop/SwayIpc.h"

#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace wf {
namespace {

using namespace std::chrono_literals;

const QByteArray kTreeWithEditor = R"({"type":"root","nodes":[{"type":"output","nodes":[{"type":"workspace",
  "focused":false,"nodes":[{"type":"con","focused":true,"app_id":"org.gnome.TextEditor","pid":4242,
  "shell":"xdg_shell"}]}]}]})";
const QByteArray kTreeWithWorkspaceFocused = R"({"type":"root","nodes":[{"type":"output","nodes":[
  {"type":"workspace","focused":true,"nodes":[]}]}]})";

// What the stand-in does with one connection, in the order they come.
struct Turn {
    std::chrono::milliseconds before{0}; // waits this long before it reads the question
    bool drop = false;                   // closes the connection without an answer
    QByteArray reply;                    // the answer's payload otherwise
};

// A sway that answers in the i3 protocol's framing on a socket named in
// SWAYSOCK. `backlog` 0 leaves room for one connection waiting to be
// accepted: a second one is refused until the first is taken.
class SwayStandIn {
public:
    SwayStandIn(std::vector<Turn> turns, int backlog = 8, std::chrono::milliseconds acceptAfter = 0ms)
        : turns_(std::move(turns)) {
        path_ = QFile::encodeName(dir_.filePath(QStringLiteral("sway-ipc.sock")));
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path_.constData(), static_cast<std::size_t>(path_.size()));
        EXPECT_EQ(::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(::listen(listener_, backlog), 0);
        previous_ = qgetenv("SWAYSOCK");
        qputenv("SWAYSOCK", path_);
        thread_ = std::thread([this, acceptAfter] { serve(acceptAfter); });
    }
    ~SwayStandIn() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
        qputenv("SWAYSOCK", previous_);
    }
    SwayStandIn(const SwayStandIn&) = delete;
    SwayStandIn& operator=(const SwayStandIn&) = delete;

    const QByteArray& path() const { return path_; }
    // The messages read so far: their type and payload.
    std::vector<std::pair<std::uint32_t, QByteArray>> messages() const {
        std::lock_guard guard(mutex_);
        return messages_;
    }

private:
    void serve(std::chrono::milliseconds acceptAfter) {
        std::this_thread::sleep_for(acceptAfter);
        for (const Turn& turn : turns_) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0 || stopping_) {
                if (fd >= 0) {
                    ::close(fd);
                }
                return;
            }
            std::this_thread::sleep_for(turn.before);
            char header[14];
            if (readAll(fd, header, sizeof(header))) {
                std::uint32_t length = 0;
                std::uint32_t type = 0;
                std::memcpy(&length, header + 6, 4);
                std::memcpy(&type, header + 10, 4);
                QByteArray payload(static_cast<qsizetype>(length), Qt::Uninitialized);
                if (readAll(fd, payload.data(), length)) {
                    std::lock_guard guard(mutex_);
                    messages_.emplace_back(type, payload);
                }
                if (!turn.drop) {
                    const QByteArray reply = swayIpcMessage(static_cast<SwayMessage>(type), turn.reply);
                    EXPECT_EQ(
                        ::send(fd, reply.constData(), static_cast<std::size_t>(reply.size()), MSG_NOSIGNAL),
                        reply.size());
                }
            }
            ::close(fd);
        }
    }
    static bool readAll(int fd, char* into, std::size_t size) {
        std::size_t got = 0;
        while (got < size) {
            const ssize_t n = ::recv(fd, into + got, size - got, 0);
            if (n <= 0) {
                return false;
            }
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

    QTemporaryDir dir_;
    QByteArray path_;
    QByteArray previous_;
    int listener_ = -1;
    std::vector<Turn> turns_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<std::pair<std::uint32_t, QByteArray>> messages_;
    std::thread thread_;
};

TEST(SwayIpc, ABusySwayStillNamesTheFocusedWindow) {
    struct Case {
        const char* name;
        std::vector<Turn> turns;
        std::optional<QString> named;
        std::size_t questions;
    };
    const Case cases[] = {
        {"an answer at once", {{0ms, false, kTreeWithEditor}}, QStringLiteral("org.gnome.TextEditor"), 1},
        // Beyond the quarter of a second the session's focus used to wait.
        {"an answer after 900 ms",
         {{900ms, false, kTreeWithEditor}},
         QStringLiteral("org.gnome.TextEditor"),
         1},
        {"a connection dropped, then an answer",
         {{100ms, true, {}}, {0ms, false, kTreeWithEditor}},
         QStringLiteral("org.gnome.TextEditor"),
         2},
        {"a workspace has the focus: nothing to name",
         {{0ms, false, kTreeWithWorkspaceFocused}},
         std::nullopt,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwayStandIn sway(c.turns);
        const auto window = swayFocusedWindow(swayAnswerWait);
        EXPECT_EQ(window ? window->identifier : std::nullopt, c.named);
        if (window) {
            EXPECT_EQ(window->pid, 4242);
        }
        const auto messages = sway.messages();
        EXPECT_EQ(messages.size(), c.questions);
        for (const auto& [type, payload] : messages) {
            EXPECT_EQ(type, static_cast<std::uint32_t>(SwayMessage::getTree));
            EXPECT_TRUE(payload.isEmpty());
        }
    }
}

// sway's socket keeps only a few connections waiting to be accepted; a busy
// sway that has not taken them refuses the next one for a moment.
TEST(SwayIpc, AConnectionSwayHasNoRoomForYetIsTriedAgain) {
    SwayStandIn sway({{0ms, true, {}}, {0ms, false, kTreeWithEditor}}, 0, 400ms);
    // This one takes the only place in the queue until sway accepts it.
    const int waiting = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, sway.path().constData(), static_cast<std::size_t>(sway.path().size()));
    ASSERT_EQ(::connect(waiting, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    const QByteArray question = swayIpcMessage(SwayMessage::getTree, {});
    ASSERT_EQ(::send(waiting, question.constData(), static_cast<std::size_t>(question.size()), MSG_NOSIGNAL),
              question.size());
    const auto tree = swayLayoutTree(swayAnswerWait);
    ::close(waiting);
    ASSERT_TRUE(tree);
    const auto window = swayFocusedWindowFrom(*tree);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->identifier, QStringLiteral("org.gnome.TextEditor"));
}

TEST(SwayIpc, ACommandIsSentOnceAndItsAnswerRead) {
    struct Case {
        const char* name;
        Turn turn;
        std::optional<bool> ran;
    };
    const Case cases[] = {
        {"sway ran it", {0ms, false, R"([{"success":true}])"}, true},
        {"sway refused it", {0ms, false, R"([{"success":false,"error":"Unknown/invalid command"}])"}, false},
        // sway may have run it: it is not sent again.
        {"the connection dropped before the answer", {0ms, true, {}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwayStandIn sway({c.turn, {0ms, false, R"([{"success":true}])"}});
        EXPECT_EQ(runSwayCommand(QStringLiteral("no_focus [pid=7]"), 1s), c.ran);
        const auto messages = sway.messages();
        ASSERT_EQ(messages.size(), 1U);
        EXPECT_EQ(messages[0].first, static_cast<std::uint32_t>(SwayMessage::runCommand));
        EXPECT_EQ(messages[0].second, QByteArray("no_focus [pid=7]"));
    }
}

TEST(SwayIpc, NoSwayNoAnswer) {
    const QByteArray previous = qgetenv("SWAYSOCK");
    QTemporaryDir dir;
    qputenv("SWAYSOCK", QFile::encodeName(dir.filePath(QStringLiteral("gone.sock"))));
    EXPECT_FALSE(swayLayoutTree(300ms));
    EXPECT_EQ(runSwayCommand(QStringLiteral("nop"), 300ms), std::nullopt);
    qputenv("SWAYSOCK", previous);
}

} // namespace
} // namespace wf
