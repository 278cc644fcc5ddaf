/*
 * Hands each task to a SerialQueue together with a share in that queue, so pending tasks outlive
 * the KeychainWorker.
 */
#include "Crypto/KeychainWorker.h"

#include "Foundation/SerialQueue.h"

namespace wf {

KeychainWorker::KeychainWorker(std::string name)
    : queue_(std::make_shared<SerialQueue>(std::move(name))) {}

KeychainWorker::~KeychainWorker() = default;

void KeychainWorker::enqueue(std::function<void()> task) {
    queue_->async([queue = queue_, task = std::move(task)] { task(); });
}

} // namespace wf
