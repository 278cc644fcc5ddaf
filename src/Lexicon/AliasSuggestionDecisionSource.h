#pragma once

#include "Lexicon/AliasSuggestionDecisionStore.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace wf {

// The application's alias-suggestion decisions: one store, whose file is read
// once on a worker of its own when the source is made, then shared by every
// view that mines suggestions or decides about them. No view parses the file
// on the GUI thread, however large it is, and all of them see the same
// decisions. GUI thread; the read never holds up the process's exit.
class AliasSuggestionDecisionSource final : public QObject {
    Q_OBJECT

public:
    // Starts reading `fileURL` (in the application: the store's default file).
    explicit AliasSuggestionDecisionSource(QString fileURL, QObject* parent = nullptr);
    // Over decisions that are already read: loaded from the start.
    explicit AliasSuggestionDecisionSource(std::unique_ptr<AliasSuggestionDecisionStore> store,
                                           QObject* parent = nullptr);
    ~AliasSuggestionDecisionSource() override;

    bool isLoaded() const { return store_ != nullptr; }
    // The decisions once the file has been read; null before.
    AliasSuggestionDecisionStore* store() const { return store_.get(); }

    // Runs `then` with the store on the GUI thread once the file has been
    // read: at once when it has. Nothing runs when `context` is gone by then.
    void whenLoaded(QObject* context, std::function<void(AliasSuggestionDecisionStore&)> then);

Q_SIGNALS:
    // Once, when the file has been read.
    void loaded();

private:
    void install(AliasSuggestionDecisionStore::Contents contents);

    QString fileURL_;
    std::unique_ptr<AliasSuggestionDecisionStore> store_;
};

} // namespace wf
