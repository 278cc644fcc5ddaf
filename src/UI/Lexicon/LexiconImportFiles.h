#pragma once

#include <QString>

class QMessageBox;
class QWidget;

namespace wf {

// The file dialogs and failure alerts of the lexicon's export and import.
namespace LexiconImportFiles {

// A save dialog for JSON in the download folder, proposing `suggestedName`;
// the chosen path, empty when cancelled.
QString chooseSavePath(QWidget* parent, const QString& title, const QString& suggestedName);
// An open dialog for one JSON file, starting in the download folder; the
// chosen path, empty when cancelled.
QString chooseOpenPath(QWidget* parent);
// A window-modal warning titled `title` with the reason below it, both as
// plain text; deletes itself when closed. Not yet shown.
QMessageBox* failureAlert(QWidget* parent, const QString& title, const QString& reason);

} // namespace LexiconImportFiles
} // namespace wf
