#include "UI/History/HistoryPageView.h"

#include "History/HistoryStore.h"
#include "Platform/FileManagerReveal.h"
#include "UI/Components/SharedControls.h"
#include "UI/History/HistoryListModel.h"
#include "UI/History/HistoryPanels.h"
#include "UI/History/HistoryRowParts.h"
#include "UI/History/HistorySection.h"

#include <QLabel>
#include <QVBoxLayout>

namespace wf {

namespace {

HistoryRow::Services rowServices(const HistoryViewServices& services) {
    HistoryRow::Services row;
    row.scheduler = services.scheduler;
    row.discardedAudio = services.discardedAudio;
    row.clock = services.clock;
    row.ticker = services.ticker;
    row.decorate = services.decorateRow;
    return row;
}

// What a history view shows until the store has read its records.
QLabel* makeLoadingLabel(QWidget* parent) {
    return makeHistoryLabel(QStringLiteral("lädt …"), ControlColors::secondary, 0.9, false, parent);
}

HistoryListModel::CalendarSource calendarFrom(const std::function<QDateTime()>& clock) {
    if (!clock) {
        return &HistoryCalendar::current;
    }
    return [clock] { return HistoryCalendar{QTimeZone::systemTimeZone(), clock()}; };
}

// The list of the start page, owning its model.
class StartPageHistoryList : public QWidget {
public:
    StartPageHistoryList(HistoryViewServices services, std::function<void()> onShowAllHistory,
                         QWidget* parent)
        : QWidget(parent) {
        HistoryListModel::Options options;
        options.limit = 5;
        options.onShowAllHistory = std::move(onShowAllHistory);
        options.workers = services.listWorkers;
        model_ = std::make_unique<HistoryListModel>(*services.historyStore, services.scheduler,
                                                    std::move(options), calendarFrom(services.clock));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        // The start page hands its rows no lexicon and no banner model.
        services.lexiconStore = nullptr;
        services.engineFeedback = nullptr;
        auto* loading = makeLoadingLabel(this);
        auto* section = new HistorySection(*model_, services.hotkey, rowServices(services), this);
        column->addWidget(loading);
        column->addWidget(section);
        HistoryStore* store = services.historyStore;
        const auto follow = [store, loading, section] {
            loading->setVisible(!store->isLoaded());
            section->setVisible(store->isLoaded());
        };
        connect(store, &HistoryStore::loadedChanged, this, follow);
        follow();
    }

    ~StartPageHistoryList() override {
        // The list goes before the model it holds a reference to.
        qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    }

private:
    std::unique_ptr<HistoryListModel> model_;
};

} // namespace

HistoryPageView::HistoryPageView(HistoryViewServices services, QWidget* parent)
    : QScrollArea(parent)
    , services_(std::move(services)) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    if (!services_.scheduler) {
        services_.scheduler = std::make_shared<QtScheduler>();
    }
    if (!services_.reveal) {
        services_.reveal = std::make_shared<FreedesktopFileManagerReveal>();
    }
    auto* content = new QWidget(this);
    // The page is as tall as its rows at the page's width. Its minimum hint
    // (every wrapped text at its narrowest) would otherwise set the height and
    // leave thousands of blank pixels below the last row.
    content->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    slots_ = new QVBoxLayout(content);
    slots_->setContentsMargins(24, 24, 24, 24);
    slots_->setSpacing(16);
    HistoryStore& store = *services_.historyStore;
    if (!services_.picker) {
        services_.picker = std::make_shared<DialogExportFilePicker>(this);
    }
    exportModel_ = std::make_unique<HistoryExportPanelModel>(
        store, services_.engineFeedback, services_.picker, services_.reveal, services_.clock);
    clearModel_ = std::make_unique<HistoryClearPanelModel>(store, services_.engineFeedback, services_.clock);
    tiles_ = new HistoryStatTilesRow(store, services_.clock, content);
    export_ = new HistoryExportPanel(*exportModel_, content);
    clear_ = new HistoryClearPanel(*clearModel_, content);
    HistoryListModel::Options options;
    options.pageWindow = HistoryListModel::defaultPageStep;
    options.workers = services_.listWorkers;
    listModel_ = std::make_unique<HistoryListModel>(store, services_.scheduler, std::move(options),
                                                    calendarFrom(services_.clock));
    section_ = new HistorySection(*listModel_, services_.hotkey, rowServices(services_), content);
    loading_ = makeLoadingLabel(content);
    slots_->addWidget(loading_);
    slots_->addWidget(tiles_);
    slots_->addWidget(export_);
    slots_->addWidget(clear_);
    slots_->addWidget(section_);
    slots_->addStretch(1);
    setWidget(content);
    connect(&store, &HistoryStore::entriesChanged, this, &HistoryPageView::followEntries);
    connect(&store, &HistoryStore::loadedChanged, this, &HistoryPageView::followEntries);
    followEntries();
}

HistoryPageView::~HistoryPageView() {
    // The views go before the models they hold references to.
    delete takeWidget();
}

void HistoryPageView::followEntries() {
    const bool loaded = services_.historyStore->isLoaded();
    const bool hasEntries = loaded && !services_.historyStore->entries().empty();
    loading_->setVisible(!loaded);
    section_->setVisible(loaded);
    tiles_->setVisible(hasEntries);
    export_->setVisible(hasEntries);
    clear_->setVisible(hasEntries);
}

QWidget* makeStartPageHistoryList(HistoryViewServices services, std::function<void()> onShowAllHistory,
                                  QWidget* parent) {
    return new StartPageHistoryList(std::move(services), std::move(onShowAllHistory), parent);
}

} // namespace wf
