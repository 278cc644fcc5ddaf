#include "Desktop/DisplaySession.h"
#include "Desktop/FrontmostApplication.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace wf {

namespace {

// sway speaks the i3 IPC protocol on the socket in SWAYSOCK: "i3-ipc", the
// payload's length and the message type (both 32 bits, host order), then the
// payload. GET_TREE answers with the layout tree as JSON.
constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::uint32_t kGetTree = 4;
constexpr std::size_t kHeaderSize = sizeof(kMagic) + 2 * sizeof(std::uint32_t);
// A tree of a few hundred windows is well below this; more is not sway talking.
constexpr std::uint32_t kMaxReply = 16 * 1024 * 1024;

class Socket {
public:
    explicit Socket(int fd)
        : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
        return false;
    }
    pollfd entry{fd, events, 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (entry.revents & events) != 0;
}

bool sendAll(int fd, const QByteArray& bytes, std::chrono::steady_clock::time_point deadline) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        if (!waitFor(fd, POLLOUT, deadline)) {
            return false;
        }
        const ssize_t n =
            ::send(fd, bytes.constData() + sent, static_cast<std::size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent += n;
    }
    return true;
}

bool readExactly(int fd, char* into, std::size_t size, std::chrono::steady_clock::time_point deadline) {
    std::size_t got = 0;
    while (got < size) {
        if (!waitFor(fd, POLLIN, deadline)) {
            return false;
        }
        const ssize_t n = ::recv(fd, into + got, size - got, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<QByteArray> askSway(const QByteArray& socketPath, std::uint32_t type,
                                  std::chrono::milliseconds timeout) {
    sockaddr_un address{};
    if (socketPath.isEmpty() || static_cast<std::size_t>(socketPath.size()) >= sizeof(address.sun_path)) {
        return std::nullopt;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.constData(), static_cast<std::size_t>(socketPath.size()));
    Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.fd() < 0) {
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 &&
        !(errno == EINPROGRESS && waitFor(socket.fd(), POLLOUT, deadline))) {
        return std::nullopt;
    }
    QByteArray request(kMagic, sizeof(kMagic));
    const std::uint32_t header[2] = {0, type};
    request.append(reinterpret_cast<const char*>(header), sizeof(header));
    if (!sendAll(socket.fd(), request, deadline)) {
        return std::nullopt;
    }
    char replyHeader[kHeaderSize];
    if (!readExactly(socket.fd(), replyHeader, kHeaderSize, deadline) ||
        std::memcmp(replyHeader, kMagic, sizeof(kMagic)) != 0) {
        return std::nullopt;
    }
    std::uint32_t length = 0;
    std::uint32_t replyType = 0;
    std::memcpy(&length, replyHeader + sizeof(kMagic), sizeof(length));
    std::memcpy(&replyType, replyHeader + sizeof(kMagic) + sizeof(length), sizeof(replyType));
    if (replyType != type || length > kMaxReply) {
        return std::nullopt;
    }
    QByteArray payload(static_cast<qsizetype>(length), Qt::Uninitialized);
    if (!readExactly(socket.fd(), payload.data(), length, deadline)) {
        return std::nullopt;
    }
    return payload;
}

std::optional<QJsonObject> focusedNode(const QJsonObject& node, int depth) {
    if (node.value(QStringLiteral("focused")).toBool()) {
        return node;
    }
    if (depth > 64) {
        return std::nullopt;
    }
    for (const char* key : {"nodes", "floating_nodes"}) {
        for (const QJsonValue child : node.value(QLatin1String(key)).toArray()) {
            if (auto found = focusedNode(child.toObject(), depth + 1)) {
                return found;
            }
        }
    }
    return std::nullopt;
}

std::optional<QJsonObject> treeRoot(const QByteArray& tree) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(tree, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    return document.object();
}

// The layout tree from sway's IPC (the socket in SWAYSOCK, else sway's socket
// in the runtime directory of a sway session); none elsewhere.
std::optional<QByteArray> swayTreeFromSocket(std::chrono::milliseconds timeout) {
    QByteArray socket = qgetenv("SWAYSOCK");
    if (socket.isEmpty() && currentDisplaySession().desktop == DisplaySession::Desktop::sway) {
        // sway puts its socket in the session's runtime directory, which only
        // this user can enter, and names it in SWAYSOCK only for the programs
        // it starts itself.
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (!runtime.isEmpty()) {
            const QFileInfoList sockets =
                QDir(runtime).entryInfoList({QStringLiteral("sway-ipc.*.sock")}, QDir::System, QDir::Time);
            if (!sockets.isEmpty()) {
                socket = QFile::encodeName(sockets.front().absoluteFilePath());
            }
        }
    }
    if (socket.isEmpty()) {
        return std::nullopt;
    }
    return askSway(socket, kGetTree, timeout);
}

// The focused node of a layout tree; none for a tree that is not one.
std::optional<QJsonObject> focusedNodeOf(const QByteArray& tree) {
    const std::optional<QJsonObject> root = treeRoot(tree);
    return root ? focusedNode(*root, 0) : std::nullopt;
}

std::optional<QString> nonEmptyString(const QJsonValue& value) {
    const QString text = value.toString();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

std::optional<QByteArray> swayLayoutTree(std::chrono::milliseconds timeout) {
    return swayTreeFromSocket(timeout);
}

std::optional<FrontmostApplication> swayFocusedWindowFrom(const QByteArray& tree) {
    const auto node = focusedNodeOf(tree);
    if (!node) {
        return std::nullopt;
    }
    // A native window names itself by its app_id, an X11 one by its WM_CLASS.
    std::optional<QString> identifier = nonEmptyString(node->value(QStringLiteral("app_id")));
    const QJsonObject x11 = node->value(QStringLiteral("window_properties")).toObject();
    if (!identifier) {
        identifier = nonEmptyString(x11.value(QStringLiteral("class")));
    }
    if (!identifier) {
        identifier = nonEmptyString(x11.value(QStringLiteral("instance")));
    }
    if (!identifier) {
        return std::nullopt; // a workspace or an output has the focus: no window
    }
    FrontmostApplication app;
    app.identifier = identifier;
    const auto pid = node->value(QStringLiteral("pid")).toInteger(0);
    if (pid > 0) {
        app.pid = pid;
        app.name = processNameOf(pid);
    }
    if (!app.name) {
        app.name = identifier;
    }
    return app;
}

std::optional<bool> swayFocusOnProcessFrom(const QByteArray& tree, std::int64_t pid) {
    // Something always has sway's focus, a workspace when no window has it.
    const auto node = focusedNodeOf(tree);
    if (!node) {
        return std::nullopt;
    }
    return node->value(QStringLiteral("pid")).toInteger(0) == pid;
}

std::optional<std::int64_t> swayFocusedProcessFrom(const QByteArray& tree) {
    const auto node = focusedNodeOf(tree);
    const std::int64_t pid = node ? node->value(QStringLiteral("pid")).toInteger(0) : 0;
    return pid > 0 ? std::optional<std::int64_t>(pid) : std::nullopt;
}

std::optional<bool> swayFocusOnNativeWindowFrom(const QByteArray& tree) {
    const auto node = focusedNodeOf(tree);
    if (!node) {
        return std::nullopt;
    }
    // sway names the shell of every window; an X11 one has an X window id
    // and WM_CLASS, a native one its app_id.
    if (const auto shell = nonEmptyString(node->value(QStringLiteral("shell")))) {
        return *shell != QStringLiteral("xwayland");
    }
    if (node->contains(QStringLiteral("window_properties")) ||
        node->value(QStringLiteral("window")).toInteger(0) > 0) {
        return false;
    }
    if (nonEmptyString(node->value(QStringLiteral("app_id")))) {
        return true;
    }
    return std::nullopt; // a workspace: no window has the focus
}

std::optional<FrontmostApplication> swayFocusedWindow(std::chrono::milliseconds timeout) {
    const auto tree = swayLayoutTree(timeout);
    return tree ? swayFocusedWindowFrom(*tree) : std::nullopt;
}

std::optional<bool> swayFocusOnOwnWindow(std::chrono::milliseconds timeout) {
    const auto tree = swayLayoutTree(timeout);
    return tree ? swayFocusOnProcessFrom(*tree, static_cast<std::int64_t>(::getpid())) : std::nullopt;
}

std::optional<std::int64_t> swayFocusedProcess(std::chrono::milliseconds timeout) {
    const auto tree = swayLayoutTree(timeout);
    return tree ? swayFocusedProcessFrom(*tree) : std::nullopt;
}

std::optional<bool> swayFocusOnNativeWindow(std::chrono::milliseconds timeout) {
    const auto tree = swayLayoutTree(timeout);
    return tree ? swayFocusOnNativeWindowFrom(*tree) : std::nullopt;
}

} // namespace wf
