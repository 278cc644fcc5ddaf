#pragma once

#include "UI/Components/UnfocusedWindowRule.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace wf {

// The application's own window while it quits with dictations in flight:
// what the quit waits for, then what it left (cut short, lost, not pasted).
// A window of its own, kept above the others, so that it shows also when the
// main window is hidden in the tray. It never takes the focus by appearing (a
// dictation still finishing pastes into the window that has it; where the
// desktop gives the keyboard to every window that maps, `rule` asks it first
// not to give it to this one); once the
// user activates it, "OK" has the keyboard focus (Tab reaches it, Enter or
// Escape presses it). "OK" (or closing it) tells the quit that it has been
// read, and the window stays closed for the rest of the quit: what it would
// say later is kept but not shown again. GUI thread.
class QuitReportWindow final : public QWidget {
    Q_OBJECT

public:
    // Qt adds the application's display name: "Wird beendet — Wortfunk".
    static constexpr const char* windowTitleText = "Wird beendet";

    explicit QuitReportWindow(UnfocusedWindowRule rule = {});

    // Shows the window (centred on the screen, raised) with `headline` and
    // `text`, or updates what it shows; after the user closed it, only the
    // texts change.
    void present(const QString& headline, const QString& text);
    QString headline() const;
    QString text() const;
    // The user closed it ("OK" or the window's close).
    bool isDismissed() const { return dismissed_; }
    QPushButton* okButton() const { return ok_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    UnfocusedWindowRule rule_;
    QLabel* headline_ = nullptr;
    QLabel* text_ = nullptr;
    QPushButton* ok_ = nullptr;
    bool dismissed_ = false;
    bool placed_ = false;
};

} // namespace wf
