#pragma once

#include "Lexicon/LexiconImportDecisions.h"
#include "Lexicon/LexiconImportPlan.h"
#include "Lexicon/LexiconLibrariesPort.h"
#include "Lexicon/LexiconLibrary.h"

#include <QObject>
#include <QString>
#include <QUuid>
#include <functional>
#include <vector>

namespace wf {

// Where one imported library goes: a new library, an existing user library,
// or nowhere (the bundle sheet's "Überspringen").
struct LexiconImportTarget {
    enum class Kind { createNew, mergeInto, skip };
    Kind kind = Kind::createNew;
    QUuid libId; // mergeInto

    static LexiconImportTarget createNew() { return {Kind::createNew, {}}; }
    static LexiconImportTarget mergeInto(const QUuid& libId) { return {Kind::mergeInto, libId}; }
    static LexiconImportTarget skip() { return {Kind::skip, {}}; }
    bool operator==(const LexiconImportTarget& other) const {
        return kind == other.kind && (kind != Kind::mergeInto || libId == other.libId);
    }
};

// One entry of a target picker.
struct LexiconImportChoice {
    QString title;
    LexiconImportTarget target;
};

// Reports the one outcome of a sheet's presentation: the first report wins,
// every later one (the sheet closing after "Importieren", the window manager
// closing it, its deletion) is dropped.
class LexiconImportReport {
public:
    using OnClose = std::function<void(LexiconImportOutcome)>;

    explicit LexiconImportReport(OnClose onClose)
        : onClose_(std::move(onClose)) {}

    void operator()(LexiconImportOutcome outcome);
    bool reported() const { return reported_; }

private:
    OnClose onClose_;
    bool reported_ = false;
};

// The import preview sheet's state: the working copy of the plan, the target
// choice, the name of a new library and the ticked entries. Reads the
// lexicon (its libraries for the picker and the subtitle) and changes it only
// through `applyImport` when the user imports. GUI thread.
class LexiconImportPreviewModel : public QObject {
    Q_OBJECT

public:
    using Action = LexiconImportPlan::EntryDelta::Action;

    LexiconImportPreviewModel(LexiconLibrariesPort lexicon, LexiconImportPlan plan,
                              LexiconImportReport::OnClose onClose, QObject* parent = nullptr);

    const LexiconImportPlan& plan() const { return plan_; }
    const LexiconImportTarget& resolutionTag() const { return resolutionTag_; }
    const QString& createName() const { return createName_; }
    // The name field takes the focus when the sheet opens (a new library without a name).
    bool wantsNameFocus() const { return wantsNameFocus_; }

    // "Als neues Wörterbuch anlegen", then every user library in store order.
    std::vector<LexiconImportChoice> choices() const;
    QString sourceLine() const;
    QString resolutionSubtitle() const;
    std::optional<QString> identicalOnlyBanner() const;
    // The deltas of one action, in document order.
    std::vector<LexiconImportPlan::EntryDelta> deltas(Action action) const;
    bool isSelected(const LexiconImportPlan::EntryDelta& delta) const;
    // The section header's box: ticked while every delta of the section is.
    bool isSectionSelected(Action action) const;
    bool createNameTrimmedIsEmpty() const;
    bool isImportDisabled() const;
    bool outcomeReported() const { return report_.reported(); }

    // A new target rebuilds the plan with everything selected; a library
    // that is no longer a user library of the store is ignored.
    void setResolution(const LexiconImportTarget& target);
    void setCreateName(const QString& name);
    void setSelected(const QUuid& entryId, Action action, bool selected);
    void setSectionSelected(Action action, bool selected);

    // "Importieren": applies the plan and reports imported or skipped;
    // nothing while the button is disabled.
    void importNow();
    // "Abbrechen", Escape, and the sheet going away unreported.
    void cancel();

Q_SIGNALS:
    // Anything shown changed; `planReplaced` first when the deltas did.
    void planReplaced();
    void changed();

private:
    LexiconLibrariesPort lexicon_;
    LexiconImportPlan plan_;
    LexiconImportReport report_;
    LexiconImportTarget resolutionTag_ = LexiconImportTarget::createNew();
    QString createName_;
    bool wantsNameFocus_ = false;
};

// The bundle import sheet's state: one row per library of the file, told
// apart by position (two libraries of a file may share an id), each created,
// merged or skipped. GUI thread.
class LexiconBundleImportModel : public QObject {
    Q_OBJECT

public:
    struct Row {
        LexiconImportPlan plan;
        LexiconImportTarget resolutionTag;
        QString customName;
        bool isExpanded = false;

        bool isActive() const { return resolutionTag.kind != LexiconImportTarget::Kind::skip; }
        bool nameRequired() const;
        LexiconImportDecisions::BundleRowSnapshot snapshot() const;
    };
    struct Totals {
        int adds = 0;
        int updates = 0;
        int identicals = 0;
    };
    // The outcome and the number of libraries the import changed.
    using OnClose = std::function<void(LexiconImportOutcome, int libCount)>;

    LexiconBundleImportModel(LexiconLibrariesPort lexicon, std::vector<LexiconImportPlan> plans,
                             QString fileName, OnClose onClose, QObject* parent = nullptr);

    const std::vector<Row>& rows() const { return rows_; }
    const QString& fileName() const { return fileName_; }
    // "Als neues Wörterbuch anlegen", "Mergen mit: " per user library, "Überspringen".
    std::vector<LexiconImportChoice> choices() const;
    Totals totals() const;
    int activeCount() const;
    bool isImportDisabled() const;
    bool outcomeReported() const { return report_.reported(); }

    // Rows by position; an index out of range is ignored.
    void applyResolutionChange(int row, const LexiconImportTarget& target);
    void setCustomName(int row, const QString& name);
    void toggleExpanded(int row);

    // "Importieren": applies the active rows in order and reports once.
    // Each merge is planned afresh against its library as the rows before
    // it left it, keeping the ticks by entry id, so two rows that merge into
    // one library add no entry twice.
    void applyAll();
    void cancel();

    // A new plan against `target` (absent: a new library) that keeps the
    // ticks of `previous` by entry id: a ticked entry stays ticked as long as
    // it is still an addition or an update, an unticked one stays unticked.
    static LexiconImportPlan replanKeepingTicks(const LexiconImportPlan& previous,
                                                const std::optional<LexiconLibrary>& target);

Q_SIGNALS:
    void changed();

private:
    Row* row(int index);

    LexiconLibrariesPort lexicon_;
    std::vector<Row> rows_;
    QString fileName_;
    OnClose onClose_;
    int libCount_ = 0;
    LexiconImportReport report_;
};

} // namespace wf
