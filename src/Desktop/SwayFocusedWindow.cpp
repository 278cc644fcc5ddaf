#include "Desktop/FrontmostApplication.h"
#include "Desktop/SwayIpc.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>

namespace wf {

namespace {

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
    return askSway(SwayMessage::getTree, {}, timeout);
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

std::optional<std::int64_t> swayFocusedProcess(std::chrono::milliseconds timeout) {
    const auto tree = swayLayoutTree(timeout);
    return tree ? swayFocusedProcessFrom(*tree) : std::nullopt;
}

} // namespace wf
