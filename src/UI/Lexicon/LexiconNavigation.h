#pragma once

#include <QUuid>
#include <functional>
#include <vector>

namespace wf {

// The lexicon section's navigation path as the pages see it: read and
// written through the window's own storage (the main view model's path).
// Every page pushes and pops through here. GUI thread.
struct LexiconNavigation {
    std::function<std::vector<QUuid>()> path;
    std::function<void(std::vector<QUuid>)> setPath;

    // Appends exactly one element.
    void push(const QUuid& element) const;
    // Removes the last element; nothing on the root page.
    void pop() const;

    // Over a plain vector (tests, a window without a main view model).
    static LexiconNavigation over(std::vector<QUuid>& storage);
};

} // namespace wf
