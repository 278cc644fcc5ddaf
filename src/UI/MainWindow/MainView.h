#pragma once

#include "UI/MainWindow/AppSection.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>

class QListWidget;
class QSplitter;
class QLabel;
class QToolButton;

namespace wf {

class MainViewModel;

// Builds the page of one section from the view model's services; the page
// wires its navigation back into the view model's selection.
using MainPageFactory = std::function<QWidget*(MainViewModel& viewModel, QWidget* parent)>;

// The main window's content: a sidebar (header, one row per section with its
// badge and help text, version footer) beside the page column (the page of
// the selected section), split by a splitter that can collapse the sidebar.
// The user's choice to collapse it is kept under "sidebarCollapsed" in the
// user defaults. While the sidebar is hidden, a bar over the page shows a
// labelled button that shows it again (and the main menu's "Ansicht" has the
// pages with their shortcuts).
// The sidebar stands beside the page only where the page keeps the width the
// pages are laid out for (WindowGeometryPolicy::narrowestPage): in a
// narrower view (a small window on a screen with a larger font) it gives way
// to the page, its grip does not move, and showing it puts it in the page's
// place until a section is chosen (a click, Enter), Escape is pressed or the
// button is pressed again. A section without a page factory shows an empty
// page. GUI thread only.
class MainView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int sidebarWidth = 220;

    explicit MainView(MainViewModel& viewModel, QWidget* parent = nullptr);

    // Registers the page of `section`; a shown page of that section is rebuilt.
    void setPageFactory(AppSection section, MainPageFactory factory);

    // The sidebar takes no room beside the page (collapsed, given way, or
    // standing in the page's place).
    bool isSidebarCollapsed() const;
    // The user's choice for a view wide enough for the sidebar (remembered);
    // collapsing also ends the sidebar's stand in the page's place.
    void setSidebarCollapsed(bool collapsed);
    // What the sidebar buttons and the menu item do: beside the page, the
    // sidebar collapses or opens (remembered); in a narrow view it takes the
    // page's place or gives it back.
    void toggleSidebar();
    // The sidebar stands in the page's place (a narrow view).
    bool isNavigating() const { return navigating_; }
    // True when the view is too narrow for the sidebar beside the page.
    bool isNarrow() const;

    QSplitter* splitter() const { return splitter_; }
    QWidget* sidebar() const { return sidebar_; }
    // The page column: the bar with the sidebar button, then the page.
    QWidget* pageArea() const { return pageArea_; }
    // The bar over the page while the sidebar is hidden, and its button.
    QWidget* sidebarBar() const { return bar_; }
    QToolButton* showSidebarButton() const { return showSidebar_; }
    // The button in the sidebar's header that hides it again.
    QToolButton* hideSidebarButton() const { return hideSidebar_; }
    QListWidget* sidebarList() const { return list_; }
    QWidget* header() const { return header_; }
    QLabel* versionLabel() const { return version_; }
    // The page shown now and the section it belongs to.
    QWidget* currentPage() const { return page_; }
    AppSection currentPageSection() const { return pageSection_; }

    // The window title the selection asks for.
    QString windowTitle() const;

Q_SIGNALS:
    void windowTitleChanged(const QString& title);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Lays the sidebar and the page column out for the view's width, the
    // user's choice and the sidebar's stand in the page's place.
    void arrange();
    void setNavigating(bool navigating);
    // Shows or hides what the sidebar holds; hidden while it has no width.
    void showSidebarContent(bool shown);
    void followSplitter();
    QWidget* buildSidebar();
    QWidget* buildBar();
    void followSelection();
    void followSuggestionCount();
    void showPage(AppSection section);

    MainViewModel& viewModel_;
    std::map<AppSection, MainPageFactory> factories_;
    QSplitter* splitter_ = nullptr;
    QWidget* sidebar_ = nullptr;
    QWidget* bar_ = nullptr;
    QToolButton* showSidebar_ = nullptr;
    QToolButton* hideSidebar_ = nullptr;
    QWidget* header_ = nullptr;
    QLabel* headerIcon_ = nullptr;
    QListWidget* list_ = nullptr;
    QLabel* version_ = nullptr;
    QWidget* pageArea_ = nullptr;
    QPointer<QWidget> page_;
    AppSection pageSection_ = AppSection::home;
    int expandedSidebarWidth_ = sidebarWidth;
    bool shownOnce_ = false;
    // The user's choice (remembered): no sidebar beside the page.
    bool userCollapsed_ = false;
    // The sidebar stands in the page's place (a narrow view only).
    bool navigating_ = false;
    bool syncingList_ = false;
    // The list's current row follows the keyboard: the selection changes,
    // the sidebar stays in the page's place.
    bool listMoving_ = false;
};

} // namespace wf
