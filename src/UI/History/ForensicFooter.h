#pragma once

#include "UI/History/ForensicFooterModel.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <memory>

class QMenu;
class QToolButton;

namespace wf {

// Puts one plain text on the clipboard, clearing it first.
void copyPlainText(const QString& text);

// The last line of an opened history row: at the right edge the button that
// opens the prompt forensics (only with a stored prompt) and the menu that
// copies the forensic JSON record at one of three levels after a
// confirmation. The sizes are counted when the footer is first shown. GUI
// thread.
class HistoryRowForensicFooter : public QWidget {
    Q_OBJECT

public:
    explicit HistoryRowForensicFooter(std::unique_ptr<ForensicFooterModel> model, QWidget* parent = nullptr);
    ~HistoryRowForensicFooter() override;

    ForensicFooterModel& model() { return *model_; }
    QToolButton* promptButton() const { return prompt_; }
    QToolButton* menuButton() const { return trigger_; }
    QMenu* menu() const { return menu_; }
    // The open confirmation, else null.
    QMessageBox* confirmation() const { return confirmation_; }

Q_SIGNALS:
    void promptForensicsRequested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void askToCopy(ForensicCopyDetail detail);

    std::unique_ptr<ForensicFooterModel> model_;
    QToolButton* prompt_ = nullptr;
    QToolButton* trigger_ = nullptr;
    QMenu* menu_ = nullptr;
    QPointer<QMessageBox> confirmation_;
};

} // namespace wf
