#include "UI/History/HistoryPageModel.h"

#include "History/HistoryStore.h"
#include "Platform/FileManagerReveal.h"
#include "UI/History/HistoryClearPanelModel.h"
#include "UI/History/HistoryExportPanelModel.h"
#include "UI/History/HistoryRowTexts.h"

namespace wf {

namespace {

HistoryListModel::CalendarSource calendarFrom(const std::function<QDateTime()>& clock) {
    if (!clock) {
        return &HistoryCalendar::current;
    }
    return [clock] { return HistoryCalendar{QTimeZone::systemTimeZone(), clock()}; };
}

HistoryListModel::Options pageOptions(const HistoryViewServices& services) {
    HistoryListModel::Options options;
    options.pageWindow = HistoryListModel::defaultPageStep;
    options.workers = services.listWorkers;
    return options;
}

HistoryListModel::Options startListOptions(const HistoryViewServices& services,
                                           std::function<void()> onShowAllHistory) {
    HistoryListModel::Options options;
    options.limit = 5;
    options.onShowAllHistory = std::move(onShowAllHistory);
    options.workers = services.listWorkers;
    return options;
}

} // namespace

HistoryPageModel::HistoryPageModel(const HistoryViewServices& services, QObject* parent)
    : HistoryPageModel(services, pageOptions(services), parent) {
    if (!services_.reveal) {
        services_.reveal = std::make_shared<FreedesktopFileManagerReveal>();
    }
    HistoryStore& store = *services_.historyStore;
    export_ = std::make_unique<HistoryExportPanelModel>(store, services_.engineFeedback, services_.picker,
                                                        services_.reveal, services_.clock);
    clear_ = std::make_unique<HistoryClearPanelModel>(store, services_.engineFeedback, services_.clock);
}

HistoryPageModel::HistoryPageModel(const HistoryViewServices& services,
                                   std::function<void()> onShowAllHistory, QObject* parent)
    : HistoryPageModel(services, startListOptions(services, std::move(onShowAllHistory)), parent) {}

HistoryPageModel::HistoryPageModel(HistoryViewServices services, HistoryListModel::Options options,
                                   QObject* parent)
    : QObject(parent)
    , services_(std::move(services)) {
    if (!services_.scheduler) {
        services_.scheduler = std::make_shared<QtScheduler>();
    }
    HistoryStore& store = *services_.historyStore;
    list_ = std::make_unique<HistoryListModel>(store, services_.scheduler, std::move(options),
                                               calendarFrom(services_.clock));
    connect(&store, &HistoryStore::loadedChanged, this, &HistoryPageModel::loadedChanged);
    connect(&store, &HistoryStore::entriesChanged, this, &HistoryPageModel::entriesChanged);
}

HistoryPageModel::~HistoryPageModel() = default;

std::vector<HistoryStatTile> HistoryPageModel::statTiles() const {
    const HistoryStats stats = services_.historyStore->statistics();
    const QDateTime now = services_.clock ? services_.clock() : QDateTime::currentDateTimeUtc();
    return {
        {QStringLiteral("Datenbestand seit"), QStringLiteral("calendar"),
         HistoryStatTexts::oldestRelative(stats, now), HistoryStatTexts::oldestAbsolute(stats)},
        {QStringLiteral("Diktate"), QStringLiteral("waveform"),
         HistoryStatTexts::formattedInt(stats.totalCount), HistoryStatTexts::dictationsSubtitle(stats)},
        {QString::fromUtf8("Wörter"), QStringLiteral("text.word.spacing"),
         HistoryStatTexts::formattedInt(stats.totalWords), HistoryStatTexts::wordsSubtitle(stats)},
        {QStringLiteral("Apps"), QStringLiteral("app.badge"),
         HistoryStatTexts::formattedInt(stats.distinctAppCount), HistoryStatTexts::appsSubtitle(stats)},
    };
}

bool HistoryPageModel::isLoaded() const {
    return services_.historyStore->isLoaded();
}

bool HistoryPageModel::hasEntries() const {
    return isLoaded() && !services_.historyStore->entries().empty();
}

HistoryRowModel::Ports HistoryPageModel::rowPorts() const {
    return {.scheduler = services_.scheduler,
            .fmAvailability = nullptr,
            .discardedAudio = services_.discardedAudio,
            .clock = services_.clock};
}

} // namespace wf
