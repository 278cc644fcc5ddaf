#pragma once

#include "Foundation/Scheduler.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUuid>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace wf {

class DiscardedAudioStore;
class FMAvailability;
class HistoryEntry;
class HistoryListModel;

// The microphone block of an opened row: which microphone, whether it was
// the default input, and its sample rate.
struct HistoryRowDeviceData {
    QString name;
    bool wasDefault = false;
    std::optional<QString> sampleRate; // "16 kHz"; absent: unknown
    static HistoryRowDeviceData of(const HistoryEntry& entry);
};

// Everything a history row shows, read from its record in one go.
struct HistoryRowViewData {
    // How the meta line marks the Layer-3 pass.
    enum class Layer3Mark {
        none,
        smoothed, // "Glättung: <backend>"
        skipped,  // "Glättung: übersprungen" with the moon
        fallback, // the backend struck through, with the warning triangle
    };

    QUuid id;
    std::optional<QString> appBundleID;
    QString appName;
    QDateTime timestamp;
    QString engine;
    bool sttFallback = false;
    Layer3Mark layer3Mark = Layer3Mark::none;
    QString layer3Text;
    QString layer3Tooltip;
    bool edited = false;
    std::optional<int> rating;
    bool hasRatingNote = false;
    bool isFavorite = false;

    // The delivered text; without one, the label of a discarded result
    // (shown in italics, secondary colour) when there is one.
    QString text;
    bool showsDiscard = false;
    // A correction, comment or rating note is stored (the filled pencil).
    bool correctionMarked = false;
    // Non-empty only.
    std::optional<QString> correction;
    std::optional<QString> comment;
    QString metrics;
};

// One stored dictation as its row shows it: the view data, the relative
// time against the clock, the held recording's re-transcription, the copy
// confirmation (1.2 s, each copy ends its own) and the row's edits, which go
// out through the actions. GUI thread only.
class HistoryRowModel final : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds copyConfirmation{1200};

    struct Actions {
        std::function<void(const QUuid&, std::optional<std::int64_t>, const std::optional<QString>&)>
            onUpdateRating;
        std::function<void(const QUuid&, bool)> onSetEntryFavorite;
        std::function<void(const QUuid&)> onDelete;
    };
    struct Ports {
        std::shared_ptr<Scheduler> scheduler = {}; // default: Qt timers
        FMAvailability* fmAvailability = nullptr;
        DiscardedAudioStore* discardedAudio = nullptr;
        std::function<QDateTime()> clock = {}; // default: the system clock
    };
    // The state of the "Erneut transkribieren" button.
    struct Retranscription {
        bool held = false;    // the recording is kept: the button shows
        bool running = false; // "Wird transkribiert…", disabled
    };

    HistoryRowModel(std::shared_ptr<HistoryEntry> entry, Actions actions, Ports ports,
                    QObject* parent = nullptr);
    ~HistoryRowModel() override;

    // The record, for the models of the opened row.
    const std::shared_ptr<HistoryEntry>& entry() const { return entry_; }
    static QUuid idOf(const HistoryEntry& entry);
    // Reads the record again and says `changed` (the history key arrived:
    // its texts may open now).
    void reread();

    const HistoryRowViewData& view() const { return view_; }
    // "gerade eben", "vor 2 Std." … at the clock's now.
    QString relativeTime() const;
    // "<short date, short time> · <app>\n<preview>" for the delete confirmation.
    QString deleteConfirmDetail() const;

    // A chosen thumb (none: taken back) keeps a stored rating note. Returns
    // whether the correction sheet is to open with the rating in focus (a
    // new thumbs-down).
    bool chooseRating(std::optional<int> rating);
    void toggleFavorite();
    // Deletes the record; holds nothing of the model, so it may run after
    // the row is gone.
    std::function<void()> deleteAction() const;

    Retranscription retranscription() const;
    void retranscribe();

    // What the copy button puts on the clipboard; `confirmCopy` starts its
    // confirmation.
    QString copyText() const;
    void confirmCopy();
    bool copyConfirmed() const { return copyConfirmed_; }

Q_SIGNALS:
    // The record was republished: `view()` is new.
    void changed();
    void retranscriptionChanged();
    void copyConfirmedChanged();

private:
    void read();

    std::shared_ptr<HistoryEntry> entry_;
    Actions actions_;
    Ports ports_;
    HistoryRowViewData view_;
    bool copyConfirmed_ = false;
    std::vector<Scheduler::TimerId> copyResets_;
};

// Makes the row models of one list: their edits go to the list model, and
// the rows share one on-device availability model when none is handed in.
// A view names a row by its place in the list's day groups (group, then the
// row within it) and never holds the record itself.
class HistoryRowModelFactory {
public:
    HistoryRowModelFactory(HistoryListModel& list, HistoryRowModel::Ports ports);
    ~HistoryRowModelFactory();
    HistoryRowModelFactory(const HistoryRowModelFactory&) = delete;
    HistoryRowModelFactory& operator=(const HistoryRowModelFactory&) = delete;

    // What the list's groups hold now: each group's header and its row count.
    struct Group {
        QString label;
        std::size_t rows = 0;
    };
    std::vector<Group> groups() const;

    // The model of the row at `row` of group `group`; null outside the groups.
    std::unique_ptr<HistoryRowModel> make(std::size_t group, std::size_t row) const;
    // The id that row is kept under (null outside the groups), and whether
    // `model` shows that very record (a reloaded store hands out new ones).
    QUuid idAt(std::size_t group, std::size_t row) const;
    bool shows(const HistoryRowModel& model, std::size_t group, std::size_t row) const;

private:
    HistoryListModel& list_;
    HistoryRowModel::Ports ports_;
    std::unique_ptr<FMAvailability> ownAvailability_;
};

} // namespace wf
