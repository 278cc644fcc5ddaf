/*
 * Each change reads the whole path, edits that copy and hands it back through setPath, so a setter
 * sees one finished path per step.
 */
#include "UI/Lexicon/LexiconNavigation.h"

namespace wf {

void LexiconNavigation::push(const QUuid& element) const {
    std::vector<QUuid> next = path();
    next.push_back(element);
    setPath(std::move(next));
}

void LexiconNavigation::pop() const {
    std::vector<QUuid> next = path();
    if (next.empty()) {
        return;
    }
    next.pop_back();
    setPath(std::move(next));
}

LexiconNavigation LexiconNavigation::over(std::vector<QUuid>& storage) {
    // Both closures refer to the caller's vector, so it must outlive the returned object.
    return {[&storage] { return storage; }, [&storage](std::vector<QUuid> p) { storage = std::move(p); }};
}

} // namespace wf
