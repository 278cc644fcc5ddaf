#pragma once

#include "UI/History/HistoryRowParts.h"

#include <QPointer>
#include <QToolButton>

namespace wf {

// A small info button: its text as hover help, and on a press (or Space) a
// floating frame with the title and the text that closes on Escape or a
// click outside. Whether the frame is open is the button's own flag unless
// the parent drives it: `setShown` opens or closes it from outside and
// `shownChanged` reports every change, also the closing by the user. GUI
// thread.
class CompareInfoButton : public QToolButton {
    Q_OBJECT

public:
    CompareInfoButton(QString tooltip, QString title, QWidget* parent = nullptr);
    ~CompareInfoButton() override;

    const QString& title() const { return title_; }
    bool isShown() const { return shown_; }
    void setShown(bool shown);
    // The open frame, else null.
    HistoryPopup* popup() const { return popup_; }

Q_SIGNALS:
    void shownChanged(bool shown);

private:
    void openPopup();

    QString tooltip_;
    QString title_;
    bool shown_ = false;
    QPointer<HistoryPopup> popup_;
};

} // namespace wf
