/*
 * Asks for files and shows messages through dialogs that live on the stack for one call. exec()
 * runs an event loop of its own, so the caller waits for the user's answer while timers and other
 * events go on. The two file prompts set up their dialogs differently, then share the steps that
 * attach the message and read the choice.
 */
#include "UI/MainWindow/BenchmarkDialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace wf {

namespace {

const QString kJsonFilter = QStringLiteral("JSON (*.json)");

// The file dialog has no message line: the message is its tooltip and its
// accessible description.
void addMessage(QFileDialog& dialog, const QString& message) {
    dialog.setToolTip(message);
    dialog.setAccessibleDescription(message);
}

// An accepted dialog without a selected file counts as cancelled, which also keeps constFirst()
// from running on an empty list.
std::optional<QString> chosenFile(QFileDialog& dialog) {
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().constFirst();
}

} // namespace

std::optional<QString> BenchmarkDialogs::promptOpenInput(const QString& title, const QString& message) {
    QFileDialog dialog(parent_, title, QDir::homePath(), kJsonFilter);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    addMessage(dialog, message);
    return chosenFile(dialog);
}

std::optional<QString> BenchmarkDialogs::promptSaveOutput(const QString& title, const QString& message,
                                                          const QString& defaultFileName) {
    QFileDialog dialog(parent_, title, QDir::homePath(), kJsonFilter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without a suffix gets this one: "run" becomes "run.json".
    dialog.setDefaultSuffix(QStringLiteral("json"));
    dialog.selectFile(defaultFileName);
    addMessage(dialog, message);
    return chosenFile(dialog);
}

void BenchmarkDialogs::announce(const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Information, title, title, QMessageBox::Ok, parent_);
    box.setInformativeText(text);
    box.exec();
}

bool BenchmarkDialogs::showCompletion(const QString& title, const QString& text,
                                      const QString& revealButton) {
    QMessageBox box(QMessageBox::Information, title, title, QMessageBox::NoButton, parent_);
    box.setInformativeText(text);
    QPushButton* reveal = box.addButton(revealButton, QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Ok);
    box.setDefaultButton(reveal);
    box.exec();
    // Both buttons have the accept role, so the role cannot tell them apart; the clicked button
    // itself is compared.
    return box.clickedButton() == reveal;
}

void BenchmarkDialogs::showFailure(const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Warning, title, title, QMessageBox::Ok, parent_);
    box.setInformativeText(text);
    box.exec();
}

} // namespace wf
