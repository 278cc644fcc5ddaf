#pragma once

#include "Lexicon/LexiconConflictDetector.h"
#include "Lexicon/LexiconLibrariesPort.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace wf {

// The conflicts page's state: the duplicate-term groups of the last refresh,
// the ticked groups and the user's target and IPA choices per group id.
// Refreshes only when told to (the page coming into view) and after its own
// merge. Every change goes through the lexicon port. GUI thread.
class LexiconConflictsModel : public QObject {
    Q_OBJECT

public:
    explicit LexiconConflictsModel(LexiconLibrariesPort lexicon, QObject* parent = nullptr);

    const std::vector<LexiconConflictGroup>& groups() const { return groups_; }
    const std::set<QString>& selection() const { return selection_; }
    std::vector<const LexiconConflictGroup*> mergeableGroups() const;

    // The group's chosen target, else its default target.
    std::optional<QUuid> effectiveTarget(const LexiconConflictGroup& group) const;
    // The chosen IPA; absent until the user picks one.
    std::optional<QString> chosenIPA(const QString& groupId) const;
    // What a merge of the group would do now; absent without a target.
    std::optional<LexiconMergeProposal> proposal(const LexiconConflictGroup& group) const;
    // The IPA the group's picker marks: the chosen one, else the one the merge
    // will use (the proposal's), without recording a choice.
    QString shownIPA(const LexiconConflictGroup& group) const;

    QString headerTitle() const;
    bool canSelectAll() const { return !mergeableGroups().empty(); }
    bool canMerge() const { return !selection_.empty(); }

    void refresh();
    void selectAllMergeable();
    void mergeSelected();
    void setSelected(const QString& groupId, bool selected);
    // Ignored for an entry of a built-in library or one outside the group.
    void chooseTarget(const QString& groupId, const QUuid& entryId);
    void chooseIPA(const QString& groupId, const QString& ipa);

    // The group's distinct non-empty IPA hints in code-point order.
    static QStringList ipaOptions(const LexiconConflictGroup& group);
    static const QString& headerSubtitle();

Q_SIGNALS:
    void changed();

private:
    const LexiconConflictGroup* group(const QString& groupId) const;

    LexiconLibrariesPort lexicon_;
    std::vector<LexiconConflictGroup> groups_;
    std::set<QString> selection_;
    std::map<QString, QUuid> chosenTargets_;
    std::map<QString, QString> chosenIPAs_;
};

} // namespace wf
