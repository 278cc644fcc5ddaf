#include "Desktop/SwayCommand.h"

#include "Desktop/DisplaySession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>

#include <cstring>

namespace wf {

namespace {

// The i3 IPC protocol: "i3-ipc", the payload's length and the message type
// (both 32 bits, host order), then the payload.
constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::uint32_t kRunCommand = 0;
constexpr qsizetype kHeaderSize = sizeof(kMagic) + 2 * sizeof(std::uint32_t);
// The answer to a few commands is a few bytes per command.
constexpr std::uint32_t kMaxReply = 1024 * 1024;

using Clock = std::chrono::steady_clock;

int millisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads until `size` bytes have arrived or the deadline passed.
std::optional<QByteArray> readBytes(QLocalSocket& socket, qsizetype size, Clock::time_point deadline) {
    QByteArray bytes;
    while (bytes.size() < size) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(millisecondsLeft(deadline))) {
            return std::nullopt;
        }
        bytes += socket.read(size - bytes.size());
    }
    return bytes;
}

QByteArray runCommandMessage(const QByteArray& payload) {
    QByteArray message(kMagic, sizeof(kMagic));
    const std::uint32_t header[2] = {static_cast<std::uint32_t>(payload.size()), kRunCommand};
    message.append(reinterpret_cast<const char*>(header), sizeof(header));
    return message + payload;
}

std::optional<QByteArray> readReply(QLocalSocket& socket, Clock::time_point deadline) {
    const std::optional<QByteArray> header = readBytes(socket, kHeaderSize, deadline);
    if (!header || std::memcmp(header->constData(), kMagic, sizeof(kMagic)) != 0) {
        return std::nullopt;
    }
    std::uint32_t length = 0;
    std::uint32_t type = 0;
    std::memcpy(&length, header->constData() + sizeof(kMagic), sizeof(length));
    std::memcpy(&type, header->constData() + sizeof(kMagic) + sizeof(length), sizeof(type));
    if (type != kRunCommand || length > kMaxReply) {
        return std::nullopt;
    }
    return readBytes(socket, static_cast<qsizetype>(length), deadline);
}

bool keptInRule(char32_t point) {
    return QChar::isLetterOrNumber(point) || point == U' ' || point == U'-';
}

} // namespace

QByteArray swaySocketPath() {
    QByteArray socket = qgetenv("SWAYSOCK");
    if (!socket.isEmpty() || currentDisplaySession().desktop != DisplaySession::Desktop::sway) {
        return socket;
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) {
        return {};
    }
    const QFileInfoList sockets =
        QDir(runtime).entryInfoList({QStringLiteral("sway-ipc.*.sock")}, QDir::System, QDir::Time);
    return sockets.isEmpty() ? QByteArray() : QFile::encodeName(sockets.front().absoluteFilePath());
}

std::optional<bool> runSwayCommand(const QString& command, std::chrono::milliseconds timeout) {
    const QByteArray path = swaySocketPath();
    if (path.isEmpty()) {
        return std::nullopt;
    }
    const auto deadline = Clock::now() + timeout;
    QLocalSocket socket;
    socket.connectToServer(QFile::decodeName(path));
    if (!socket.waitForConnected(millisecondsLeft(deadline))) {
        return std::nullopt;
    }
    socket.write(runCommandMessage(command.toUtf8()));
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(millisecondsLeft(deadline))) {
            return std::nullopt;
        }
    }
    const std::optional<QByteArray> reply = readReply(socket, deadline);
    if (!reply) {
        return std::nullopt;
    }
    return swayCommandsSucceeded(*reply);
}

bool swayCommandsSucceeded(const QByteArray& reply) {
    const QJsonDocument document = QJsonDocument::fromJson(reply);
    if (!document.isArray() || document.array().isEmpty()) {
        return false;
    }
    for (const QJsonValue result : document.array()) {
        if (!result.toObject().value(QStringLiteral("success")).toBool()) {
            return false;
        }
    }
    return true;
}

QString swayNoFocusRule(std::int64_t pid, const QString& title) {
    if (title.isEmpty()) {
        return {};
    }
    // sway's patterns match code points: one "." stands for any one.
    QString pattern;
    for (const char32_t point : title.toUcs4()) {
        pattern += keptInRule(point) ? QString::fromUcs4(&point, 1) : QStringLiteral(".");
    }
    // The title alone, or followed by a space (" — Wortfunk"): no "$", which
    // sway's command line would take for the start of a variable's name.
    return QStringLiteral("no_focus [pid=%1 title=\"^%2(?![^ ])\"]").arg(QString::number(pid), pattern);
}

} // namespace wf
