#include "UI/Lexicon/LexiconImportFiles.h"

#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QStandardPaths>

namespace wf::LexiconImportFiles {

namespace {

QString downloads() {
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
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
