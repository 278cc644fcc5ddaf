#pragma once

#include <QString>
#include <set>

namespace wf {

// The last filter a text passes before it goes into another application.
// Always removes terminal escape sequences and control characters and
// collapses runs of empty lines; in strict mode it also removes shell command
// substitutions and every character outside the allowed Unicode general
// categories (letters, marks, numbers, punctuation, symbols, separators).
// A pure function of its input and the flag; any thread.
class InjectionGuard {
public:
    enum class Category { controlChars, ansiEscape, excessiveNewlines, commandSubstitution, disallowed };

    struct Result {
        QString text;
        std::set<Category> categories;
        bool operator==(const Result&) const = default;
    };

    explicit InjectionGuard(bool strict)
        : strict_(strict) {}

    bool strict() const { return strict_; }
    Result sanitize(const QString& text) const;

    // The case name: "controlChars", "ansiEscape", …
    static QString rawValue(Category category);
    // The raw values sorted ascending and joined with "," (no blanks).
    static QString joinedRawValues(const std::set<Category>& categories);

private:
    bool strict_;
};

} // namespace wf
