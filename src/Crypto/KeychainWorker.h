#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

namespace wf {

class SerialQueue;

// Keyring calls for an owner on the GUI thread, which must never wait for
// the keyring: each call runs on the worker's own thread, after every call
// asked for before it, and its result comes back on the thread of `context`
// by a queued invocation (not at all once `context` is gone). A keyring that
// does not answer keeps only the worker waiting, until the store's time
// limit. Releasing the worker never waits: calls still queued run to their
// end on the worker, and their answers find no context. Any thread.
class KeychainWorker {
public:
    // `name` names the worker thread ("de.talvik.wortfunk.keyitem").
    explicit KeychainWorker(std::string name);
    ~KeychainWorker();
    KeychainWorker(const KeychainWorker&) = delete;
    KeychainWorker& operator=(const KeychainWorker&) = delete;

    // Runs `call()` on the worker (what it asks the keyring through it must
    // own); `answer(result)` on the thread of `context`.
    template <class Call, class Answer> void run(Call call, QObject* context, Answer answer) {
        using Result = std::invoke_result_t<Call&>;
        enqueue([call = std::move(call), context = QPointer<QObject>(context),
                 answer = std::move(answer)]() mutable {
            Result result = call();
            if (!context) {
                return;
            }
            QMetaObject::invokeMethod(
                context.data(),
                [context, answer = std::move(answer), result = std::move(result)] {
                    if (context) {
                        answer(result);
                    }
                },
                Qt::QueuedConnection);
        });
    }

private:
    void enqueue(std::function<void()> task);

    // Held by every queued call too: the last of them lets it go on its own
    // thread, so its owner never joins a worker that waits for the keyring.
    std::shared_ptr<SerialQueue> queue_;
};

} // namespace wf
