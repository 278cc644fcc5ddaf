/*
 * Turns Qt's painting warnings into test failures and finds the widget nesting that leads to them.
 * A message handler, installed once, checks each message and then passes it on, so nothing is lost
 * from the log. The nesting search first looks above the given root for an effect, then walks down
 * the tree carrying the nearest effect met so far.
 */
#include "support/PainterWarnings.h"

#include <QGraphicsEffect>
#include <QWidget>
#include <gtest/gtest.h>

namespace wf::test {

namespace {

QtMessageHandler previousHandler = nullptr;

bool reportsUnpaintedContent(const QString& message) {
    return message.contains(QLatin1String("Painter not active")) ||
           message.contains(QLatin1String("paint device can only be painted by one painter"));
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (reportsUnpaintedContent(message)) {
        ADD_FAILURE() << "Qt could not paint: " << message.toStdString();
    }
    if (previousHandler != nullptr) {
        previousHandler(type, context, message);
    } else {
        qt_message_output(type, context, message);
    }
}

QString describe(const QWidget* widget) {
    return QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char(' ') +
           (widget->objectName().isEmpty() ? QStringLiteral("(unnamed)") : widget->objectName());
}

// effectAbove is passed by value, so an effect on one child does not count for its siblings. With
// effects on a widget A, its child B and B's child C, the result is "B inside A" and "C inside B".
void collect(const QWidget* widget, const QWidget* effectAbove, QStringList& found) {
    if (widget->graphicsEffect() != nullptr) {
        if (effectAbove != nullptr) {
            found << describe(widget) + QStringLiteral(" inside ") + describe(effectAbove);
        }
        effectAbove = widget;
    }
    for (const QObject* child : widget->children()) {
        const auto* childWidget = qobject_cast<const QWidget*>(child);
        if (childWidget != nullptr && !childWidget->isWindow()) {
            collect(childWidget, effectAbove, found);
        }
    }
}

} // namespace

void failOnPainterWarnings() {
    static bool installed = false;
    if (!installed) {
        installed = true;
        previousHandler = qInstallMessageHandler(&handler);
    }
}

QStringList effectsInsideEffects(const QWidget* root) {
    QStringList found;
    if (root == nullptr) {
        return found;
    }
    const QWidget* effectAbove = nullptr;
    // The effect is tested before the window check, so one on the window itself still counts. A
    // root that is a window has nothing above it to search.
    for (const QWidget* up = root->parentWidget(); up != nullptr && !root->isWindow();
         up = up->parentWidget()) {
        if (up->graphicsEffect() != nullptr) {
            effectAbove = up;
            break;
        }
        if (up->isWindow()) {
            break;
        }
    }
    collect(root, effectAbove, found);
    return found;
}

} // namespace wf::test
