/*
 * Reads the decisions file on a worker, posts the contents to the GUI thread and builds the shared
 * store there. Callers that come before that wait on the `loaded` signal; later ones are served
 * directly. Only the plain contents cross threads, never the store itself.
 */
#include "Lexicon/AliasSuggestionDecisionSource.h"

#include "Foundation/MainThread.h"
#include "Foundation/SerialQueue.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace wf {

AliasSuggestionDecisionSource::AliasSuggestionDecisionSource(QString fileURL, QObject* parent)
    : QObject(parent)
    , fileURL_(std::move(fileURL)) {
    // A one-off queue, never joined: the task owns what it reads, and the
    // answer goes to the GUI thread only while the source is still there.
    QPointer<AliasSuggestionDecisionSource> self(this);
    SerialQueue::runOnce("de.talvik.wortfunk.alias-decisions", [self, file = fileURL_] {
        QDir().mkpath(QFileInfo(file).absolutePath());
        auto contents = std::make_shared<AliasSuggestionDecisionStore::Contents>(
            AliasSuggestionDecisionStore::read(file));
        MainThread::post([self, contents] {
            // Tested on the GUI thread, where the source lives, because it may have been destroyed
            // during the read.
            if (self) {
                self->install(std::move(*contents));
            }
        });
    });
}

AliasSuggestionDecisionSource::AliasSuggestionDecisionSource(
    std::unique_ptr<AliasSuggestionDecisionStore> store, QObject* parent)
    : QObject(parent)
    , fileURL_(store->fileURL())
    , store_(std::move(store)) {}

AliasSuggestionDecisionSource::~AliasSuggestionDecisionSource() = default;

void AliasSuggestionDecisionSource::install(AliasSuggestionDecisionStore::Contents contents) {
    // The store must be set before the signal, as the waiting callbacks dereference it.
    store_ = std::make_unique<AliasSuggestionDecisionStore>(fileURL_, std::move(contents));
    Q_EMIT loaded();
}

void AliasSuggestionDecisionSource::whenLoaded(QObject* context,
                                               std::function<void(AliasSuggestionDecisionStore&)> then) {
    if (store_) {
        then(*store_);
        return;
    }
    // With `context` as receiver, Qt drops the connection when that object is destroyed.
    connect(
        this, &AliasSuggestionDecisionSource::loaded, context,
        [this, then = std::move(then)] { then(*store_); }, Qt::SingleShotConnection);
}

} // namespace wf
