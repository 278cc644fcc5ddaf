#pragma once

#include <QObject>
#include <QPointer>

class QMainWindow;
class QMenuBar;
class QWidget;

namespace wf {

// Where the application's main menu lives. Installing a menu never deletes
// the one it displaces; `menuBarChanged` follows every change, whoever made
// it. GUI thread.
class MainMenuHost : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual QMenuBar* menuBar() const = 0;
    virtual void setMenuBar(QMenuBar* menu) = 0;

Q_SIGNALS:
    void menuBarChanged();
};

// The main window's menu bar as the menu host. A menu bar that another one
// displaces is hidden and kept (not deleted), so it can come back; the host
// also notices a menu bar set on the window directly.
class MainWindowMenuHost final : public MainMenuHost {
    Q_OBJECT

public:
    explicit MainWindowMenuHost(QMainWindow& window, QObject* parent = nullptr);
    ~MainWindowMenuHost() override;

    QMenuBar* menuBar() const override;
    void setMenuBar(QMenuBar* menu) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QMainWindow> window_;
    // Holds displaced menu bars, hidden.
    QWidget* keeper_ = nullptr;
};

} // namespace wf
