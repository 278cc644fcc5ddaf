#pragma once

#include "UI/About/AboutModel.h"

#include <QDialog>
#include <QPointer>

class QLabel;

namespace wf {

// The about window: icon, name, version and copyright over the scrolling
// credits. Fixed at 460 × 520, closable, not resizable; closing only hides it.
class AboutWindow final : public QDialog {
    Q_OBJECT

public:
    explicit AboutWindow(const AboutModel& model, QWidget* parent = nullptr);

    QLabel* versionLabel() const { return versionLabel_; }

private:
    QLabel* versionLabel_ = nullptr;
};

// Opens the one about window: built on the first request, brought to the
// front on every later one. GUI thread.
class AboutWindowController final : public QObject {
    Q_OBJECT

public:
    explicit AboutWindowController(AboutModel model = AboutModel::current(), QObject* parent = nullptr);
    ~AboutWindowController() override;

    void showAboutWindow();
    // None until the first showAboutWindow().
    AboutWindow* window() const { return window_; }

private:
    AboutModel model_;
    QPointer<AboutWindow> window_;
};

} // namespace wf
