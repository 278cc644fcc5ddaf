#pragma once

#include "Lexicon/LexiconLibraryDocument.h"

#include <QSet>
#include <QString>
#include <QUuid>
#include <optional>
#include <vector>

namespace wf {

// What importing one library of an exchange file would do: where it goes and,
// per entry of the file, whether it is new, changes an existing entry or is
// already there. The import sheets show it and let the user change the
// target and untick entries; `LexiconStore::applyImport` carries it out.
struct LexiconImportPlan {
    struct Resolution {
        enum class Kind { createNew, mergeInto };
        Kind kind = Kind::createNew;
        QString name; // createNew: the new library's name
        QUuid libId;  // mergeInto: the user library to merge into

        static Resolution createNew(const QString& name) { return {Kind::createNew, name, {}}; }
        static Resolution mergeInto(const QUuid& libId) { return {Kind::mergeInto, {}, libId}; }
        // By case and that case's payload.
        bool operator==(const Resolution& other) const {
            return kind == other.kind &&
                   (kind == Kind::createNew ? name == other.name : libId == other.libId);
        }
    };

    struct EntryDelta {
        enum class Action { add, update, identical };
        Action action = Action::add;
        LexiconEntry source;                // the entry from the file
        std::optional<LexiconEntry> target; // the matched existing entry; absent for add

        // The source entry's id; the selection sets hold these.
        const QUuid& id() const { return source.id; }
        bool operator==(const EntryDelta&) const = default;
    };

    LexiconLibraryDocument sourceDocument;
    Resolution resolution;
    std::vector<EntryDelta> entryDeltas; // one per entry of the document, in document order
    QSet<QUuid> selectedAddIds;
    QSet<QUuid> selectedUpdateIds;
    std::optional<QString> preExistingTargetName;

    // Deltas with that action, selected or not.
    int addCount() const { return count(EntryDelta::Action::add); }
    int updateCount() const { return count(EntryDelta::Action::update); }
    int identicalCount() const { return count(EntryDelta::Action::identical); }

    bool operator==(const LexiconImportPlan&) const = default;

private:
    int count(EntryDelta::Action action) const {
        int n = 0;
        for (const EntryDelta& delta : entryDeltas) {
            n += delta.action == action ? 1 : 0;
        }
        return n;
    }
};

} // namespace wf
