#pragma once

#include "UI/MainWindow/AppSection.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>

class QListWidget;
class QSplitter;
class QLabel;

namespace wf {

class MainViewModel;

// Builds the page of one section from the view model's services; the page
// wires its navigation back into the view model's selection.
using MainPageFactory = std::function<QWidget*(MainViewModel& viewModel, QWidget* parent)>;

// The main window's content: a sidebar (header, one row per section with its
// badge and help text, version footer) beside the page of the selected
// section, split by a splitter that can collapse the sidebar. The collapsed
// state is kept under "sidebarCollapsed" in the user defaults. In a view
// narrower than the narrowest window at the desktop's usual scale (a window
// made small on a screen with a larger font) the sidebar gives way, so that
// the page keeps the room it is laid out for; it comes back when the view is
// wide enough again, unless the user has collapsed it. A section without a
// page factory shows an empty page. GUI thread only.
class MainView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int sidebarWidth = 220;

    explicit MainView(MainViewModel& viewModel, QWidget* parent = nullptr);

    // Registers the page of `section`; a shown page of that section is rebuilt.
    void setPageFactory(AppSection section, MainPageFactory factory);

    bool isSidebarCollapsed() const;
    void setSidebarCollapsed(bool collapsed);

    QSplitter* splitter() const { return splitter_; }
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
    // Collapses the sidebar in a narrow view, brings it back in a wide one.
    void fitSidebar();
    QWidget* buildSidebar();
    void followSelection();
    void followSuggestionCount();
    void showPage(AppSection section);
    void rememberCollapsed();

    MainViewModel& viewModel_;
    std::map<AppSection, MainPageFactory> factories_;
    QSplitter* splitter_ = nullptr;
    QWidget* header_ = nullptr;
    QLabel* headerIcon_ = nullptr;
    QListWidget* list_ = nullptr;
    QLabel* version_ = nullptr;
    QWidget* pageArea_ = nullptr;
    QPointer<QWidget> page_;
    AppSection pageSection_ = AppSection::home;
    int expandedSidebarWidth_ = sidebarWidth;
    bool shownOnce_ = false;
    // The sidebar was collapsed because the view was narrow, not by the user.
    bool sidebarGaveWay_ = false;
    // The user opened it again in the narrow view: it stays.
    bool keptOpenWhileNarrow_ = false;
    bool syncingList_ = false;
};

} // namespace wf
