#pragma once

#include "Foundation/MainThread.h"
#include "Foundation/SerialQueue.h"
#include "Lexicon/LexiconAliasLinter.h"
#include "Lexicon/LexiconAliasMiner.h"

#include <QObject>
#include <functional>
#include <memory>
#include <stop_token>

namespace wf {

// Runs alias audits and mining off the GUI thread, one at a time, on the
// queue "de.talvik.wortfunk.lexicon-alias", and hands each result to the GUI
// thread. Call its members on the GUI thread. A result is dropped when its
// `context` object is gone by the time it arrives. Destroying the worker
// skips runs that have not started and waits for the one that runs.
class LexiconAliasWorker {
public:
    // Stops an audit early; a stopped audit delivers the empty list.
    class AuditTicket {
    public:
        void cancel() { source_.request_stop(); }

    private:
        friend class LexiconAliasWorker;
        std::stop_source source_;
    };

    using AuditDone = std::function<void(std::vector<LexiconAliasWarning>)>;
    using MineDone = std::function<void(std::vector<AliasSuggestion>)>;

    // `deliver` runs tasks on the GUI thread (the application's event loop by default).
    explicit LexiconAliasWorker(std::shared_ptr<const SpellChecker> checker,
                                MainThread::Executor deliver = MainThread::executor());
    ~LexiconAliasWorker();
    LexiconAliasWorker(const LexiconAliasWorker&) = delete;
    LexiconAliasWorker& operator=(const LexiconAliasWorker&) = delete;

    // The libraries are copied: later edits do not reach a running audit.
    AuditTicket audit(std::vector<LexiconLibrary> libraries, std::optional<QStringList> languages,
                      QObject* context, AuditDone done);

    void mine(AliasMiningRequest request, QObject* context, MineDone done);

private:
    std::shared_ptr<const SpellChecker> checker_;
    MainThread::Executor deliver_;
    std::stop_source shutdown_;
    // Last member: its destructor runs the queued tasks, which skip at once.
    SerialQueue queue_{"de.talvik.wortfunk.lexicon-alias"};
};

} // namespace wf
