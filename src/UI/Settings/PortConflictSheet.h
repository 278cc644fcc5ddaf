#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace wf {

class PortConflictSheetModel;

// Who listens on the transcript API's port: lsof's listing for the port
// (run on a worker thread, shown as plain text), a new check on request, and
// the search for a free port nearby (16 ports from the configured one, also
// on a worker), which hands the port found to `onSelectFreePort` and closes
// the sheet. Return closes it. Lays out and binds its model, which it owns.
// GUI thread only.
class PortConflictSheet : public QDialog {
    Q_OBJECT

public:
    // Takes `model` over.
    explicit PortConflictSheet(PortConflictSheetModel* model, QWidget* parent = nullptr);

    PortConflictSheetModel& model() const { return *model_; }
    bool isLoading() const;
    QString lsofOutput() const;
    QPlainTextEdit* outputView() const { return outputView_; }
    QLabel* noListenerLabel() const { return noListener_; }
    QLabel* suggestionLabel() const { return suggestion_; }
    QPushButton* recheckButton() const { return recheck_; }
    QPushButton* proposeButton() const { return propose_; }
    QPushButton* closeButton() const { return close_; }

    void reload();
    void proposeFreePort();

Q_SIGNALS:
    // A listener check or a port search ended (the sheet shows its result).
    void checkFinished();
    void searchFinished();

private:
    void showState();

    PortConflictSheetModel* model_;
    QStackedWidget* stack_;
    QPlainTextEdit* outputView_;
    QLabel* noListener_;
    QLabel* suggestion_;
    QPushButton* recheck_;
    QPushButton* propose_;
    QPushButton* close_;
};

} // namespace wf
