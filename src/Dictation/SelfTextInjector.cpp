/*
 * Inserts text into this application's own focused field through Qt's input method events, without
 * the clipboard or key presses. It looks for a focused window, then a focus object, then asks that
 * object whether it takes input; the first check that fails is logged and returns false. Call it
 * on the GUI thread, because sendEvent runs the receiver's handler directly.
 */
#include "Dictation/SelfTextInjector.h"

#include "Logging/AppLog.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>

namespace wf {

bool SelfTextInjector::insertIntoFirstResponder(const QString& text) {
    using Category = AppLog::Category;
    using Level = AppLog::Level;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr ||
        QGuiApplication::focusWindow() == nullptr) {
        AppLog::systemLog(Category::inject, Level::notice, QStringLiteral("self-inject cocoa: no keyWindow"));
        return false;
    }
    QObject* responder = QGuiApplication::focusObject();
    if (responder == nullptr) {
        AppLog::systemLog(Category::inject, Level::notice,
                          QStringLiteral("self-inject cocoa: no firstResponder"));
        return false;
    }
    const QString typeName = QString::fromLatin1(responder->metaObject()->className());
    // sendEvent returns after the receiver has handled the query, so the answers can be read from
    // this stack object right away.
    QInputMethodQueryEvent query(Qt::ImEnabled | Qt::ImReadOnly);
    QCoreApplication::sendEvent(responder, &query);
    // An unanswered query reads as false: an object silent on ImEnabled is refused, one silent on
    // ImReadOnly counts as writable.
    if (query.value(Qt::ImEnabled).toBool() && !query.value(Qt::ImReadOnly).toBool()) {
        // A commit string replaces the selection, or goes in at the cursor.
        QInputMethodEvent insert;
        insert.setCommitString(text);
        QCoreApplication::sendEvent(responder, &insert);
        AppLog::systemLog(Category::inject, Level::info,
                          QStringLiteral("self-inject cocoa: NSTextInputClient (%1)").arg(typeName));
        return true;
    }
    AppLog::systemLog(
        Category::inject, Level::notice,
        QStringLiteral("self-inject cocoa: responder %1 is neither NSTextInputClient nor NSText")
            .arg(typeName));
    return false;
}

} // namespace wf
