/*
 * Queues alias audits and mining runs and passes their results to `done` through the `deliver`
 * executor. A task captures its own copies of the checker, the executor and a stop token and never
 * uses `this`. The guard for the caller's object travels with the task untouched until delivery,
 * because a QPointer should be tested on the thread its object lives on.
 */
#include "Lexicon/LexiconAliasWorker.h"

#include <QPointer>

namespace wf {
namespace {

// The caller's object, checked on the GUI thread when the result arrives;
// absent when the caller gave none.
using Guard = std::optional<QPointer<QObject>>;

// Keeps two cases apart: no context (empty optional, the result is always delivered) and a context
// that has since died (a present but null QPointer, the result is dropped).
Guard guardOf(QObject* context) {
    return context ? Guard(QPointer<QObject>(context)) : std::nullopt;
}

// Hands `result` to `done` on the GUI thread, unless the caller's object is gone.
template <class Result, class Done>
void handOver(const MainThread::Executor& deliver, Guard guard, Done done, Result result) {
    deliver([guard = std::move(guard), done = std::move(done), result = std::move(result)]() mutable {
        if (!guard || *guard) {
            done(std::move(result));
        }
    });
}

} // namespace

LexiconAliasWorker::LexiconAliasWorker(std::shared_ptr<const SpellChecker> checker,
                                       MainThread::Executor deliver)
    : checker_(std::move(checker))
    , deliver_(std::move(deliver)) {}

LexiconAliasWorker::~LexiconAliasWorker() {
    shutdown_.request_stop();
}

LexiconAliasWorker::AuditTicket LexiconAliasWorker::audit(std::vector<LexiconLibrary> libraries,
                                                          std::optional<QStringList> languages,
                                                          QObject* context, AuditDone done) {
    AuditTicket ticket;
    queue_.async([checker = checker_, deliver = deliver_, shutdown = shutdown_.get_token(),
                  cancel = ticket.source_.get_token(), guard = guardOf(context),
                  libraries = std::move(libraries), languages = std::move(languages),
                  done = std::move(done)]() mutable {
        if (shutdown.stop_requested()) {
            return;
        }
        // Either the caller's cancel or the worker's shutdown stops the audit.
        std::stop_source stop;
        // If a stop was requested earlier, the constructor runs the callback at once and the audit
        // starts already stopped. Both callbacks refer to `stop`, so they must be declared after
        // it and thus be destroyed before it.
        std::stop_callback onCancel(cancel, [&stop] { stop.request_stop(); });
        std::stop_callback onShutdown(shutdown, [&stop] { stop.request_stop(); });
        handOver(deliver, std::move(guard), std::move(done),
                 LexiconAliasLinter::audit(*checker, libraries, languages, stop.get_token()));
    });
    return ticket;
}

void LexiconAliasWorker::mine(AliasMiningRequest request, QObject* context, MineDone done) {
    queue_.async([checker = checker_, deliver = deliver_, shutdown = shutdown_.get_token(),
                  guard = guardOf(context), request = std::move(request), done = std::move(done)]() mutable {
        if (shutdown.stop_requested()) {
            return;
        }
        // Mining takes no stop token: once started, a run goes on to its end.
        handOver(deliver, std::move(guard), std::move(done), LexiconAliasMiner::mine(request, *checker));
    });
}

} // namespace wf
