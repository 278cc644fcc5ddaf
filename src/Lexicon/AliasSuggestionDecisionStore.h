#pragma once

#include <QDateTime>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace wf {

// What the user decided about mined alias suggestions: whole suggestions
// rejected, single misheard variants dismissed. Kept per suggestion id (the
// lower-cased corrected word) in "alias-suggestion-decisions.json" and written
// at once after every change.
//
// The application keeps one instance, read on a worker through
// `AliasSuggestionDecisionSource`; the instance itself is GUI thread only, no
// locks. `read` may run on any thread.
class AliasSuggestionDecisionStore {
public:
    struct Decision {
        // When the decision was first made or last rejected (whole seconds, UTC).
        QDateTime at;
        // true: the whole suggestion is rejected; false: only variants are
        // dismissed; absent: written by an earlier release, which only knew
        // rejections.
        std::optional<bool> rejected;
        // As the caller gave them (case kept), without duplicates, sorted.
        std::optional<std::vector<QString>> dismissedVariants;

        bool isReject() const { return rejected.value_or(true); }
        std::set<QString> dismissed() const;
        bool operator==(const Decision&) const = default;
    };

    using Clock = std::function<QDateTime()>;

    // What a decision file holds.
    struct Contents {
        std::map<QString, Decision> decisions;
        // The file is there but could not be read or decoded.
        bool unreadable = false;
    };

    // Reads and decodes `fileURL` (a missing file means no decisions). A file
    // that is there but cannot be read or decoded also means no decisions
    // and is logged. Touches nothing; any thread.
    static Contents read(const QString& fileURL);

    // Reads `fileURL` (see `read`). An unreadable file is moved aside as
    // "<name>.bak-v-1" before the next write, so a change never overwrites it.
    explicit AliasSuggestionDecisionStore(const QString& fileURL, Clock now = {});
    // With what `read` found in `fileURL`; reads nothing.
    AliasSuggestionDecisionStore(QString fileURL, Contents contents, Clock now = {});

    // Creates the file's folder (a failure is ignored), then reads the file.
    static std::unique_ptr<AliasSuggestionDecisionStore> loadOrSeed(const QString& fileURL);
    // The same for the decision file in the application-support folder.
    static std::unique_ptr<AliasSuggestionDecisionStore> loadOrSeed();

    // "alias-suggestion-decisions.json" in the application-support folder.
    static QString defaultFile();

    const QString& fileURL() const { return fileURL_; }
    const std::map<QString, Decision>& decisions() const { return decisions_; }

    // Rejects the whole suggestion (now), keeping its dismissed variants.
    void reject(const QString& id);
    // Adds `variants` to the dismissed ones; keeps a rejection and the time of
    // the first decision. A dismissal alone stores "rejected" false.
    void dismissVariants(const QString& id, const std::vector<QString>& variants);
    // Forgets the decision, dismissed variants included. No decision: no write.
    void restore(const QString& id);

    std::set<QString> rejectedIDs() const;
    // Only ids whose dismissed set is not empty.
    std::map<QString, std::set<QString>> dismissedVariantsByID() const;

private:
    void persist();
    // Moves an undecodable file aside; true when nothing is in the way any more.
    bool moveUnreadableFileAside();

    QString fileURL_;
    Clock now_;
    std::map<QString, Decision> decisions_;
    bool unreadableFileInPlace_ = false;
};

} // namespace wf
