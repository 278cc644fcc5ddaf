/*
 * Binds the callable members of a port to one LexiconStore, so that code holding the port can
 * read, change and observe the store through it. Calls are passed on at once, and the port keeps
 * no lexicon data of its own. The closures hold a reference to the store, so it must outlive the
 * port and every copy of it.
 */
#include "Lexicon/LexiconLibrariesPort.h"

#include "Lexicon/LexiconStore.h"

namespace wf {

namespace {

// Makes a function that connects an observer to one signal of the store. Qt drops the connection
// when the context object or the store is destroyed, so nobody has to disconnect by hand. The
// connected lambda takes no arguments, so whatever the signal carries is not passed on.
template <typename Signal> LexiconLibrariesPort::ChangeSource sourceOf(LexiconStore& store, Signal signal) {
    return [&store, signal](QObject* context, std::function<void()> observer) {
        QObject::connect(&store, signal, context, [observer = std::move(observer)] { observer(); });
    };
}

} // namespace

std::optional<QString> LexiconLibrariesPort::unionSoundsLike(const std::optional<QString>& primary,
                                                             const std::optional<QString>& secondary) {
    return LexiconStore::unionSoundsLike(primary, secondary);
}

LexiconLibrariesPort lexiconLibrariesPort(LexiconStore& store) {
    LexiconLibrariesPort port;
    // The return type is spelled out because a lambda would otherwise return the vector by value,
    // copying it on each call.
    port.libraries = [&store]() -> const std::vector<LexiconLibrary>& { return store.libraries(); };
    port.unreadableNote = [&store] { return store.unreadableNote(); };
    port.entries = [&store] { return store.entries(); };
    port.aggregateActiveTermCount = [&store] { return store.aggregateActiveTermCount(); };
    port.duplicateLibraryName = [&store](const QString& term, const std::optional<QUuid>& excluding) {
        return store.duplicateLibraryName(term, excluding);
    };
    port.canEnable = [&store](const QUuid& libId, std::optional<int> cap) {
        return store.canEnable(libId, cap);
    };
    port.add = [&store](const std::optional<QUuid>& libId, const QString& term,
                        const std::optional<QString>& soundsLike, const std::optional<QString>& ipa,
                        bool isProtected) {
        // Without a library id the store's shorter overload is called, which leaves the choice of
        // library to the store.
        if (libId) {
            store.add(*libId, term, soundsLike, ipa, isProtected);
        } else {
            store.add(term, soundsLike, ipa, isProtected);
        }
    };
    port.update = [&store](const QUuid& libId, const QUuid& entryId, const QString& term,
                           const std::optional<QString>& soundsLike, const std::optional<QString>& ipa,
                           bool isProtected) {
        store.update(libId, entryId, term, soundsLike, ipa, isProtected);
    };
    port.remove = [&store](const QUuid& libId, const QUuid& entryId) { store.remove(libId, entryId); };
    port.setEntryEnabled = [&store](const QUuid& libId, const QUuid& entryId, bool enabled) {
        store.setEntryEnabled(libId, entryId, enabled);
    };
    port.setSuppressRealWordWarning = [&store](const QUuid& libId, const QUuid& entryId, bool suppress) {
        store.setSuppressRealWordWarning(libId, entryId, suppress);
    };
    // Unlike the rename and remove calls below, this one hands the store's result back to the
    // caller.
    port.addLibrary = [&store](const QString& name) { return store.addLibrary(name); };
    port.renameLibrary = [&store](const QUuid& libId, const QString& name) {
        store.renameLibrary(libId, name);
    };
    port.removeLibrary = [&store](const QUuid& libId) { store.removeLibrary(libId); };
    port.setEnabled = [&store](const QUuid& libId, bool enabled) { store.setEnabled(libId, enabled); };
    port.applyImport = [&store](const LexiconImportPlan& plan) { store.applyImport(plan); };
    port.mergeConflict = [&store](const LexiconConflictGroup& group, const QUuid& targetId,
                                  const std::optional<QString>& chosenIPA) {
        store.mergeConflict(group, targetId, chosenIPA);
    };
    // The two signals are bound separately, so an observer registered with one source does not
    // hear the other.
    port.librariesChanged = sourceOf(store, &LexiconStore::librariesChanged);
    port.revisionChanged = sourceOf(store, &LexiconStore::revisionChanged);
    return port;
}

} // namespace wf
