/*
 * Builds the sidebar and the page column of the main window and keeps both in step with the view
 * model. A new current row in the list sets the view model's selection; its change signal comes
 * back to followSelection, which marks the row, swaps the page if the section differs and
 * announces the title. The splitter's sizes are set in arrange alone: resizing, dragging the grip,
 * the sidebar buttons and the narrow-view state all end there. The flags syncingList_ and
 * listMoving_ tell a row change made by code from one made by the user, so the two directions do
 * not feed each other. Page factories are registered after construction, so the view starts with
 * an empty home page.
 */
#include "UI/MainWindow/MainView.h"

#include "UI/Components/SymbolIcons.h"
#include "UI/MainWindow/MainViewModel.h"
#include "UI/MainWindow/MainViewTexts.h"
#include "UI/MainWindow/WindowGeometryPolicy.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSplitter>
#include <QSplitterHandle>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

namespace wf {

namespace {

// Data kept on each list item beside Qt's own roles: the section as an int, and the badge text
// that the delegate below draws. An empty badge text means no pill.
constexpr int sectionRole = Qt::UserRole + 1;
constexpr int badgeRole = Qt::UserRole + 2;

// A row: the default icon and title, and the badge at the trailing edge.
class SidebarRowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        const QString badge = index.data(badgeRole).toString();
        if (badge.isEmpty()) {
            return;
        }
        // The view hands the same painter to the other rows, so the font, pen, brush and render
        // hint set here have to be undone.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QFont font = option.font;
        font.setPointSizeF(font.pointSizeF() * 0.85);
        painter->setFont(font);
        const QFontMetrics metrics(font);
        const int height = metrics.height() + 2;
        // Never narrower than high, so a short badge does not become an upright sliver. With a
        // font height of 14 the pill is 16 high; a digit 5 wide asks for 15 and gets 16, two
        // digits 10 wide get 20.
        const int width = std::max(height, metrics.horizontalAdvance(badge) + 10);
        // Placed from the row's right edge and centred on its height: with right() at 199 and a
        // width of 20 the pill starts at x 171 and covers 171 to 190.
        const QRect pill(option.rect.right() - width - 8, option.rect.center().y() - height / 2, width,
                         height);
        painter->setPen(Qt::NoPen);
        painter->setBrush(option.palette.color(QPalette::Mid));
        painter->drawRoundedRect(pill, height / 2.0, height / 2.0);
        painter->setPen(option.palette.color(QPalette::BrightText));
        painter->drawText(pill, Qt::AlignCenter, badge);
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // Rows are at least 28 high; a larger font or icon that asks for more keeps its height.
        size.setHeight(std::max(size.height(), 28));
        return size;
    }
};

// The application icon, 44 × 44, clipped to a rounded square.
QPixmap headerIcon(const QIcon& icon, qreal devicePixelRatio) {
    const int side = 44;
    // Allocated in device pixels and then marked with the ratio, so the drawing below can stay in
    // logical units: at a ratio of 1.5 the pixmap has 66 × 66 pixels and still measures 44 × 44.
    QPixmap result(QSize(side, side) * devicePixelRatio);
    result.setDevicePixelRatio(devicePixelRatio);
    result.fill(Qt::transparent);
    // Without an icon the label gets a transparent pixmap of the usual size.
    if (icon.isNull()) {
        return result;
    }
    QPainter painter(&result);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, side, side), 10, 10);
    painter.setClipPath(clip);
    painter.drawPixmap(QRect(0, 0, side, side), icon.pixmap(QSize(side, side), devicePixelRatio));
    return result;
}

} // namespace

MainView::MainView(MainViewModel& viewModel, QWidget* parent)
    : QWidget(parent)
    , viewModel_(viewModel) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setObjectName(QStringLiteral("mainSplitter"));
    splitter_->setChildrenCollapsible(false);
    // The sidebar has to enter the splitter first. Index 0 is the sidebar and index 1 the page
    // column in the collapse and stretch settings below, in every reading of sizes() and in
    // arrange.
    sidebar_ = buildSidebar();
    splitter_->addWidget(sidebar_);
    pageArea_ = new QWidget(splitter_);
    pageArea_->setObjectName(QStringLiteral("pageArea"));
    auto* pageLayout = new QVBoxLayout(pageArea_);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);
    // The bar goes into the column before any page; showPage appends its page, which therefore
    // lies under the bar.
    pageLayout->addWidget(buildBar());
    splitter_->addWidget(pageArea_);
    // Overrides the general setting above for one child: the grip can close the sidebar but not
    // the page column. The index exists only after addWidget, so these calls follow it.
    splitter_->setCollapsible(0, true);
    splitter_->setCollapsible(1, false);
    // Extra width goes to the page; the sidebar keeps its own.
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    layout->addWidget(splitter_);
    connect(splitter_, &QSplitter::splitterMoved, this, &MainView::followSplitter);
    // The kept choice is read before the first layout, so a collapsed sidebar does not start out
    // open. The widgets that arrange touches must all have been built by now.
    userCollapsed_ = viewModel_.sidebarCollapsed();
    arrange();

    connect(&viewModel_, &MainViewModel::selectionChanged, this, [this] {
        // Every change (not the first appearance): the lexicon opens on its
        // library list, and the badge is counted anew.
        if (viewModel_.selection() == AppSection::lexicon) {
            // Cleared before followSelection builds the page, so the lexicon page finds an empty
            // path when it is created.
            viewModel_.setLexiconNavigationPath({});
        }
        followSelection();
        viewModel_.recomputeLexiconSuggestionCount();
    });
    connect(&viewModel_, &MainViewModel::lexiconSuggestionCountChanged, this,
            &MainView::followSuggestionCount);
    // The signals above report changes only, so the state present at construction is applied by
    // hand.
    followSuggestionCount();
    followSelection();
}

QWidget* MainView::buildBar() {
    bar_ = new QWidget(pageArea_);
    bar_->setObjectName(QStringLiteral("sidebarBar"));
    auto* row = new QHBoxLayout(bar_);
    row->setContentsMargins(8, 6, 8, 2);
    showSidebar_ = new QToolButton(bar_);
    showSidebar_->setObjectName(QStringLiteral("showSidebar"));
    showSidebar_->setIcon(SymbolIcons::icon(QStringLiteral("sidebar.left")));
    showSidebar_->setText(MainViewTexts::showSidebarLabel());
    showSidebar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    showSidebar_->setAutoRaise(true);
    showSidebar_->setFocusPolicy(Qt::StrongFocus);
    showSidebar_->setAccessibleName(MainViewTexts::showSidebarHelp());
    showSidebar_->setToolTip(MainViewTexts::showSidebarHelp());
    connect(showSidebar_, &QToolButton::clicked, this, &MainView::toggleSidebar);
    row->addWidget(showSidebar_);
    row->addStretch(1);
    return bar_;
}

QWidget* MainView::buildSidebar() {
    auto* sidebar = new QWidget(this);
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setMinimumWidth(0);
    auto* column = new QVBoxLayout(sidebar);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);

    header_ = new QWidget(sidebar);
    header_->setObjectName(QStringLiteral("sidebarHeader"));
    header_->setMinimumHeight(52);
    header_->setToolTip(MainViewTexts::headerHelp());
    header_->setCursor(Qt::PointingHandCursor);
    // A plain widget has no clicked signal; eventFilter turns a left press on the header into the
    // choice of the home page. The hide button takes its own presses, so they do not count as one.
    header_->installEventFilter(this);
    auto* headerRow = new QHBoxLayout(header_);
    headerRow->setContentsMargins(4, 4, 4, 4);
    headerIcon_ = new QLabel(header_);
    headerIcon_->setFixedSize(44, 44);
    headerRow->addWidget(headerIcon_);
    auto* name = new QLabel(MainViewTexts::headerTitle(), header_);
    QFont nameFont = name->font();
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.25);
    nameFont.setWeight(QFont::DemiBold);
    name->setFont(nameFont);
    headerRow->addWidget(name, 1);
    hideSidebar_ = new QToolButton(header_);
    hideSidebar_->setObjectName(QStringLiteral("hideSidebar"));
    hideSidebar_->setIcon(SymbolIcons::icon(QStringLiteral("sidebar.left")));
    hideSidebar_->setAutoRaise(true);
    hideSidebar_->setFocusPolicy(Qt::StrongFocus);
    hideSidebar_->setCursor(Qt::ArrowCursor);
    connect(hideSidebar_, &QToolButton::clicked, this, &MainView::toggleSidebar);
    headerRow->addWidget(hideSidebar_, 0, Qt::AlignTop);
    column->addWidget(header_);

    list_ = new QListWidget(sidebar);
    list_->setObjectName(QStringLiteral("sidebarList"));
    list_->setAccessibleName(MainViewTexts::sidebarListName());
    list_->setItemDelegate(new SidebarRowDelegate(list_));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setIconSize(QSize(18, 18));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // followSelection uses a section's integer value as its row number, so allCases has to list
    // the sections in the order of their values, starting at 0.
    for (const AppSection section : AppSections::allCases) {
        auto* item = new QListWidgetItem(SymbolIcons::icon(AppSections::systemImage(section)),
                                         AppSections::title(section), list_);
        item->setData(sectionRole, static_cast<int>(section));
    }
    list_->installEventFilter(this);
    connect(list_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* current) {
        // Ignores rows moved by followSelection, which already come from the view model, and the
        // null item that arrives when the current row is cleared.
        if (syncingList_ || current == nullptr) {
            return;
        }
        // setSelection reaches followSelection before it returns. The flag tells it that the list
        // caused the change, so moving through the rows with the arrow keys swaps the page behind
        // the sidebar without closing the sidebar.
        listMoving_ = true;
        viewModel_.setSelection(static_cast<AppSection>(current->data(sectionRole).toInt()));
        listMoving_ = false;
    });
    // A row chosen (a click, Enter) while the sidebar stands in the page's
    // place: the page comes back.
    const auto chosen = [this] {
        if (navigating_) {
            setNavigating(false);
        }
    };
    // Connected apart from currentItemChanged because a click on the row that is already current
    // changes no row but must still bring the page back. Where one click causes both signals, the
    // navigating_ test makes the second call do nothing.
    connect(list_, &QListWidget::clicked, this, chosen);
    connect(list_, &QListWidget::activated, this, chosen);
    column->addWidget(list_, 1);

    auto* divider = new QFrame(sidebar);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);
    version_ = new QLabel(MainViewTexts::versionFooter(), sidebar);
    version_->setObjectName(QStringLiteral("versionFooter"));
    QFont captionFont = version_->font();
    captionFont.setPointSizeF(captionFont.pointSizeF() * 0.85);
    version_->setFont(captionFont);
    version_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(version_);
    return sidebar;
}

// Replaces an earlier factory for the section. If that section is the shown one, its page is
// rebuilt at once and loses its state; otherwise the factory waits until the section is selected.
void MainView::setPageFactory(AppSection section, MainPageFactory factory) {
    factories_[section] = std::move(factory);
    if (pageSection_ == section) {
        showPage(section);
    }
}

// In the page's place the sidebar has the whole width, so navigating_ is asked before the sizes.
// isVisibleTo does not depend on the window being shown, so the answer also holds before that.
bool MainView::isSidebarCollapsed() const {
    return navigating_ || !sidebar_->isVisibleTo(this) || splitter_->sizes().value(0) == 0;
}

// With a handle 5 wide the limit is 225 plus narrowestPage; a view of exactly that width still
// holds both and is not narrow.
bool MainView::isNarrow() const {
    return width() < sidebarWidth + splitter_->handleWidth() + WindowGeometryPolicy::narrowestPage;
}

// In a narrow view, passing false only records the choice: arrange still gives the sidebar no room
// until the view is wide enough.
void MainView::setSidebarCollapsed(bool collapsed) {
    userCollapsed_ = collapsed;
    if (collapsed) {
        navigating_ = false;
    }
    viewModel_.setSidebarCollapsed(userCollapsed_);
    arrange();
}

void MainView::toggleSidebar() {
    // A narrow view leaves the remembered choice alone, so a small window does not change how a
    // wide one opens.
    if (isNarrow()) {
        setNavigating(!navigating_);
        return;
    }
    setSidebarCollapsed(!userCollapsed_);
    // The call above has already flipped the flag, so this is the case where the sidebar was just
    // opened. When it was closed, showSidebarContent has dealt with the focus.
    if (!userCollapsed_) {
        list_->setFocus();
    }
}

void MainView::setNavigating(bool navigating) {
    // A request to take the page's place is refused in a view that has room for both. The layout
    // runs before the focus moves, since it shows the list or the bar that is to receive it.
    navigating_ = navigating && isNarrow();
    arrange();
    // The keyboard follows: into the list, or back to the button over the
    // page (Tab goes on into the page).
    if (navigating_) {
        list_->setFocus();
    } else if (bar_->isVisibleTo(this)) {
        showSidebar_->setFocus();
    }
}

void MainView::followSplitter() {
    // The user moved the grip (it moves only where the sidebar fits beside the page).
    const int sidebar = splitter_->sizes().value(0);
    // A width of 0 means the grip was pulled shut. The last open width is then kept: after a drag
    // to 300 and another to 0, opening the sidebar again asks for 300.
    userCollapsed_ = sidebar == 0;
    if (!userCollapsed_) {
        expandedSidebarWidth_ = sidebar;
    }
    viewModel_.setSidebarCollapsed(userCollapsed_);
    arrange();
}

void MainView::arrange() {
    const bool narrow = isNarrow();
    // Once both fit side by side, the sidebar's stand in the page's place ends, for example when
    // the window is widened.
    if (!narrow) {
        navigating_ = false;
    }
    const int handle = splitter_->handleWidth();
    // Keeps the size lists below from being all zero while the view has no width.
    const int room = std::max(width(), 1);
    // The page column is not collapsible, so a size of 0 alone would leave it its minimum width;
    // it has to be hidden for the sidebar to fill the view.
    pageArea_->setVisible(!navigating_);
    if (navigating_) {
        splitter_->setSizes({room, 0});
    } else if (narrow || userCollapsed_) {
        splitter_->setSizes({0, room});
    } else {
        // As wide as the user made it, as long as the page keeps its width.
        const int widest = std::max(room - handle - WindowGeometryPolicy::narrowestPage, sidebarWidth);
        const int sidebar = std::clamp(expandedSidebarWidth_, sidebarWidth, widest);
        splitter_->setSizes({sidebar, std::max(room - sidebar - handle, 1)});
    }
    // The grip moves where the sidebar can stand beside the page.
    if (QSplitterHandle* grip = splitter_->handle(1)) {
        // Handle 1 lies between the two children; Qt keeps handle 0 hidden.
        grip->setEnabled(!narrow);
    }
    // The bar shows exactly when the sidebar's content does not. It is set first because
    // showSidebarContent hands the focus to the bar's button only if the bar is visible.
    bar_->setVisible(!navigating_ && (narrow || userCollapsed_));
    showSidebarContent(navigating_ || (!narrow && !userCollapsed_));
    hideSidebar_->setToolTip(MainViewTexts::hideSidebarHelp(navigating_));
    hideSidebar_->setAccessibleName(MainViewTexts::hideSidebarHelp(navigating_));
}

void MainView::showSidebarContent(bool shown) {
    // A sidebar without room keeps its place in the splitter (its grip can
    // still pull it open) but nothing in it takes the focus or is read out.
    QWidget* focus = QApplication::focusWidget();
    // Read before anything is hidden, because Qt moves the focus away from a widget that gets
    // hidden.
    const bool hadFocus = focus != nullptr && sidebar_->isAncestorOf(focus);
    for (QWidget* part : sidebar_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        part->setVisible(shown);
    }
    if (!shown && hadFocus && bar_->isVisibleTo(this)) {
        showSidebar_->setFocus(Qt::OtherFocusReason);
    }
}

void MainView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Crossing the narrow limit changes the layout but not the user's choice, so the sidebar
    // returns by itself when there is room again.
    arrange();
}

QString MainView::windowTitle() const {
    return MainViewTexts::windowTitle(viewModel_.selection());
}

void MainView::followSelection() {
    const auto& selection = viewModel_.selection();
    // Moving the current row emits currentItemChanged, which would otherwise write the selection
    // back to the view model.
    syncingList_ = true;
    if (selection) {
        list_->setCurrentRow(static_cast<int>(*selection));
    } else {
        list_->setCurrentItem(nullptr);
        list_->clearSelection();
    }
    syncingList_ = false;
    const AppSection shown = selection.value_or(AppSection::home);
    // No selection and the home section share one page, so going from one to the other keeps that
    // page and its state.
    if (page_ == nullptr || shown != pageSection_) {
        showPage(shown);
    }
    // Chosen elsewhere (the header, the menu, a page's link): the page shows.
    if (navigating_ && !listMoving_) {
        setNavigating(false);
    }
    Q_EMIT windowTitleChanged(windowTitle());
}

void MainView::followSuggestionCount() {
    const int count = viewModel_.lexiconSuggestionCount();
    for (int row = 0; row < list_->count(); ++row) {
        QListWidgetItem* item = list_->item(row);
        const auto section = static_cast<AppSection>(item->data(sectionRole).toInt());
        // MainViewTexts gets the section with the count and so decides which rows carry a badge;
        // setData makes the list repaint the row.
        item->setToolTip(MainViewTexts::sidebarHelp(section, count));
        item->setData(badgeRole, MainViewTexts::badge(section, count));
    }
}

void MainView::showPage(AppSection section) {
    // A page belongs to its section: switching discards the old page and its state.
    if (page_) {
        // The page may itself have started the switch through one of its links, so it must not be
        // deleted while its code still runs. deleteLater waits for the event loop, and hiding
        // keeps the old page out of the column until then.
        page_->hide();
        page_->deleteLater();
    }
    const auto factory = factories_.find(section);
    QWidget* page =
        factory != factories_.end() && factory->second ? factory->second(viewModel_, pageArea_) : nullptr;
    // An unregistered section, an empty factory and a factory that returns null all end in a blank
    // page, so the code below has a widget to work with.
    if (page == nullptr) {
        page = new QWidget(pageArea_);
    }
    page->setParent(pageArea_);
    page->setObjectName(QStringLiteral("page.") + AppSections::rawValue(section));
    pageArea_->layout()->addWidget(page);
    // A widget added to a parent that is already visible stays hidden until it is shown.
    page->show();
    page_ = page;
    pageSection_ = section;
}

bool MainView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == header_ && event->type() == QEvent::MouseButtonPress) {
        // Other mouse buttons fall through to the default handling.
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            viewModel_.setSelection(AppSection::home);
            return true;
        }
    }
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Escape is taken only while the sidebar stands in the page's place; otherwise it passes
        // through the text test below like other keys.
        if (navigating_ && key->key() == Qt::Key_Escape) {
            setNavigating(false);
            return true;
        }
        // Letters, digits and blanks would jump between rows by their titles.
        return MainViewTexts::sidebarSwallowsKeyText(key->text());
    }
    return QWidget::eventFilter(watched, event);
}

void MainView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The window's icon (the application's unless the window has its own).
    headerIcon_->setPixmap(headerIcon(window()->windowIcon(), devicePixelRatioF()));
    // Show events come again when the window is reopened; the count is asked for here only the
    // first time. Later counts come from selection changes and from the view model itself.
    if (!shownOnce_) {
        shownOnce_ = true;
        viewModel_.recomputeLexiconSuggestionCount();
    }
}

} // namespace wf
