#pragma once

#include <QString>
#include <QStringList>

namespace wf {

// The dictionary the alias linter asks whether an alias is an ordinary word.
// Implementations may be called from any thread.
class SpellChecker {
public:
    virtual ~SpellChecker() = default;

    // The language codes this checker can answer for ("de", "en"), in a
    // stable order.
    virtual QStringList availableLanguages() const = 0;

    // True when `word` is spelled correctly in `language`; false for a
    // language the checker does not have.
    virtual bool isCorrect(const QString& word, const QString& language) const = 0;
};

} // namespace wf
