#include "UI/Lexicon/LexiconImportFiles.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QStandardPaths>

namespace wf::LexiconImportFiles {

namespace {

// The downloads folder, or the home folder where there is none: the dialog
// reads a folder that does not exist as a file name to fill in.
QString downloads() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

QString chosen(QFileDialog& dialog) {
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().constFirst();
}

} // namespace

QString chooseSavePath(QWidget* parent, const QString& title, const QString& suggestedName) {
    QFileDialog dialog(parent, title, downloads() + QLatin1Char('/') + suggestedName,
                       QStringLiteral("JSON (*.json)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("json"));
    return chosen(dialog);
}

QString chooseOpenPath(QWidget* parent) {
    QFileDialog dialog(parent, QStringLiteral("Wörterbuch importieren"), downloads(),
                       QStringLiteral("JSON (*.json)"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    return chosen(dialog);
}

QMessageBox* failureAlert(QWidget* parent, const QString& title, const QString& reason) {
    auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(reason);
    // The reason may quote the file; never read it as markup.
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        informative->setTextFormat(Qt::PlainText);
    }
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

} // namespace wf::LexiconImportFiles
