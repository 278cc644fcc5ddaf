#include "Desktop/SwayCommand.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace wf {

namespace {

bool keptInRule(char32_t point) {
    return QChar::isLetterOrNumber(point) || point == U' ' || point == U'-';
}

} // namespace

std::optional<bool> runSwayCommand(const QString& command, std::chrono::milliseconds timeout) {
    const std::optional<QByteArray> reply = askSway(SwayMessage::runCommand, command.toUtf8(), timeout);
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
