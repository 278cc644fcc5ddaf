/*
 * Both public functions go through one helper that builds a fresh mime object, adds the two marker
 * formats for concealed text only, and hands it to the clipboard.
 */
#include "UI/Settings/SettingsClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace wf {

namespace {

void put(const QString& text, bool concealed) {
    auto* data = new QMimeData;
    data->setText(text);
    if (concealed) {
        data->setData(QString::fromLatin1(SettingsClipboard::concealedFormat), QByteArrayLiteral("secret"));
        data->setData(QString::fromLatin1(SettingsClipboard::hiddenFormat), QByteArrayLiteral("1"));
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // The clipboard takes ownership of the mime data, so nothing here deletes it.
    clipboard->setMimeData(data);
}

} // namespace

void SettingsClipboard::copy(const QString& text) {
    put(text, false);
}

void SettingsClipboard::copyConcealed(const QString& text) {
    put(text, true);
}

} // namespace wf
