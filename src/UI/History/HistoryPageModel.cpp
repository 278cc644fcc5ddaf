/*
 * Assembles the state behind a history view, either the full history page or the start page's
 * short list, and passes the store's changes on as Qt signals. Both public constructors hand their
 * list options to the private one, which keeps the inputs, fills in a scheduler, builds the list
 * and subscribes to the records. The history page's constructor then adds the two panels, which
 * stay null for the start page. The queries keep no copies: they ask the records port again at
 * each call.
 */
#include "UI/History/HistoryPageModel.h"

#include "Platform/FileManagerReveal.h"
#include "UI/History/HistoryClearPanelModel.h"
#include "UI/History/HistoryExportPanelModel.h"
#include "UI/History/HistoryRowTexts.h"

namespace wf {

namespace {

// Without a clock the list gets the calendar's own current(). With one, the returned function asks
// for the zone and the time at each call instead of fixing them here, so a later day is seen.
HistoryListModel::CalendarSource calendarFrom(const std::function<QDateTime()>& clock) {
    if (!clock) {
        return &HistoryCalendar::current;
    }
    return [clock] { return HistoryCalendar{QTimeZone::systemTimeZone(), clock()}; };
}

HistoryListModel::Options pageOptions(const HistoryPageInputs& inputs) {
    HistoryListModel::Options options;
    options.pageWindow = HistoryListModel::defaultPageStep;
    options.workers = inputs.listWorkers;
    return options;
}

HistoryListModel::Options startListOptions(const HistoryPageInputs& inputs,
                                           std::function<void()> onShowAllHistory) {
    HistoryListModel::Options options;
    options.limit = 5;
    options.onShowAllHistory = std::move(onShowAllHistory);
    options.workers = inputs.listWorkers;
    return options;
}

} // namespace

HistoryPageModel::HistoryPageModel(const HistoryPageInputs& inputs, QObject* parent)
    : HistoryPageModel(inputs, pageOptions(inputs), parent) {
    // Filled in before the export panel is made, since the panel is handed the pointer as it
    // stands here.
    if (!inputs_.reveal) {
        inputs_.reveal = std::make_shared<FreedesktopFileManagerReveal>();
    }
    export_ = std::make_unique<HistoryExportPanelModel>(inputs_.records, inputs_.engineFeedback,
                                                        inputs_.picker, inputs_.reveal, inputs_.clock);
    clear_ = std::make_unique<HistoryClearPanelModel>(inputs_.records, inputs_.engineFeedback, inputs_.clock);
}

HistoryPageModel::HistoryPageModel(const HistoryPageInputs& inputs, std::function<void()> onShowAllHistory,
                                   QObject* parent)
    : HistoryPageModel(inputs, startListOptions(inputs, std::move(onShowAllHistory)), parent) {}

HistoryPageModel::HistoryPageModel(HistoryPageInputs inputs, HistoryListModel::Options options,
                                   QObject* parent)
    : QObject(parent)
    , inputs_(std::move(inputs)) {
    if (!inputs_.scheduler) {
        // Stored back into the inputs so that rowPorts() later gives the rows the same scheduler
        // the list was built with.
        inputs_.scheduler = std::make_shared<QtScheduler>();
    }
    list_ = std::make_unique<HistoryListModel>(inputs_.records, inputs_.scheduler, std::move(options),
                                               calendarFrom(inputs_.clock));
    inputs_.records.loadedChanged(this, [this] { Q_EMIT loadedChanged(); });
    inputs_.records.entriesChanged(this, [this] { Q_EMIT entriesChanged(); });
    // A records port may come without backlog support; the two subscriptions above are made
    // untested, so those functions must be set.
    if (inputs_.records.writeBacklogChanged) {
        inputs_.records.writeBacklogChanged(this, [this] { Q_EMIT writeWarningChanged(); });
    }
}

// Defined here because the header only forward-declares the panel classes, and unique_ptr needs
// the full types to delete them.
HistoryPageModel::~HistoryPageModel() = default;

std::vector<HistoryStatTile> HistoryPageModel::statTiles() const {
    // Read once, so the four tiles describe the same state of the store.
    const HistoryStats stats = inputs_.records.statistics();
    const QDateTime now = inputs_.clock ? inputs_.clock() : QDateTime::currentDateTimeUtc();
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

std::optional<QString> HistoryPageModel::writeWarning() const {
    // A port without a backlog function gives no warning, just as an empty backlog does.
    if (!inputs_.records.writeBacklog) {
        return std::nullopt;
    }
    const HistoryWriteBacklog backlog = inputs_.records.writeBacklog();
    if (backlog.isEmpty()) {
        return std::nullopt;
    }
    return HistoryWriteBacklog::warningTitle() + QStringLiteral(": ") + backlog.warningDetail();
}

bool HistoryPageModel::isLoaded() const {
    return inputs_.records.isLoaded();
}

bool HistoryPageModel::hasEntries() const {
    return isLoaded() && !inputs_.records.entries().empty();
}

HistoryRowModel::Ports HistoryPageModel::rowPorts() const {
    return {.scheduler = inputs_.scheduler,
            .fmAvailability = nullptr,
            .discardedAudio = inputs_.discardedAudio,
            .clock = inputs_.clock};
}

} // namespace wf
