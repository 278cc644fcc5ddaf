#pragma once

#include "Lexicon/SpellChecker.h"

#include <QString>
#include <map>
#include <memory>
#include <mutex>

class Hunspell;

namespace wf {

// The system's hunspell dictionaries: German ("de", from de_DE) and English
// ("en", from en_US). A language counts as available when both of its files
// load. The dictionaries are read on the first question, not at construction.
// Any thread: one lock guards the hunspell handles, which are not thread-safe.
// When neither dictionary loads, that is logged once per process.
class HunspellSpellChecker final : public SpellChecker {
public:
    // Debian's hunspell folder.
    static QString systemDictionaryFolder();

    explicit HunspellSpellChecker(QString dictionaryFolder = systemDictionaryFolder());
    ~HunspellSpellChecker() override;

    QStringList availableLanguages() const override;
    bool isCorrect(const QString& word, const QString& language) const override;

private:
    struct Dictionary;
    void loadOnce() const;

    QString folder_;
    mutable std::mutex mutex_;
    mutable bool loaded_ = false;
    // By language code, for the dictionaries that loaded.
    mutable std::map<QString, std::unique_ptr<Dictionary>> dictionaries_;
};

} // namespace wf
