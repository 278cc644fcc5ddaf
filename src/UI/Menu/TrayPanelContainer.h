#pragma once

#include "UI/Menu/AppSceneModel.h"
#include "UI/Menu/TrayPanelView.h"

#include <QPointer>
#include <QScrollArea>
#include <QWidget>

class QLabel;

namespace wf {

// The content of the tray panel: "Wortfunk startet …" until the scene model
// holds the menu-bar model, the settings and the lexicon, then the panel
// itself (also while open). Every opening refreshes the status lines and
// the availabilities. Used as the popup and, without a tray host, embedded
// in the main window.
class TrayPanelContainer final : public QWidget {
    Q_OBJECT

public:
    TrayPanelContainer(AppSceneModel& sceneModel, std::function<void()> quit,
                       TrayPanelView::QuickSettingsFactory quickSettings = nullptr, QWidget* parent = nullptr,
                       Qt::WindowFlags flags = {});

    static QString startingText() { return QString::fromUtf8("Wortfunk startet …"); }

    // The panel, once published; null while starting.
    TrayPanelView* panelView() const { return panel_; }
    QLabel* placeholder() const { return placeholder_; }

    // The panel scrolls where it would be taller than `limit` pixels (the
    // screen's free height): in a larger font it can be taller than a small
    // screen. No limit until set.
    void setHeightLimit(int limit);
    // The scroll area around the panel, once published.
    QScrollArea* panelScroll() const { return scroll_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void follow();
    void opened();

    AppSceneModel& scene_;
    std::function<void()> quit_;
    TrayPanelView::QuickSettingsFactory quickSettings_;
    QLabel* placeholder_ = nullptr;
    QPointer<TrayPanelView> panel_;
    QPointer<QScrollArea> scroll_;
    int heightLimit_ = QWIDGETSIZE_MAX;
    bool announcedOpen_ = false;
};

} // namespace wf
