#pragma once

#include "Lexicon/SpellChecker.h"

#include <QCoreApplication>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

namespace wf::test {

// The tests that hand results to the GUI thread need an application object.
inline void ensureApplication() {
    static int argc = 1;
    static char name[] = "lexicon_alias_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

// Knows exactly the listed words per language.
class WordListSpellChecker : public SpellChecker {
public:
    using Words = std::map<QString, std::set<QString>>;
    explicit WordListSpellChecker(Words words = {})
        : words_(std::move(words)) {}

    QStringList availableLanguages() const override {
        QStringList languages;
        for (const auto& [language, words] : words_) {
            languages.append(language);
        }
        return languages;
    }
    bool isCorrect(const QString& word, const QString& language) const override {
        const auto found = words_.find(language);
        return found != words_.end() && found->second.contains(word);
    }

private:
    std::map<QString, std::set<QString>> words_;
};

// Accepts every word in "de"; its first answer waits until `release()`, so a
// test can act while a run is known to be inside its first entry.
class GatedSpellChecker : public SpellChecker {
public:
    QStringList availableLanguages() const override { return {QStringLiteral("de")}; }

    bool isCorrect(const QString&, const QString&) const override {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
        return true;
    }

    // False when no question arrived within a generous safety limit.
    bool waitUntilAsked() const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return entered_; });
    }

    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable bool entered_ = false;
    bool released_ = false;
};

} // namespace wf::test
