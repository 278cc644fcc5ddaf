#pragma once

#include "Lexicon/SpellChecker.h"

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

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

// Results an alias worker hands to the GUI thread, held until a test runs
// them. `executor()` is the worker's delivery.
class HeldDeliveries {
public:
    std::function<void(std::function<void()>)> executor() {
        return [this](std::function<void()> task) {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        };
    }

    std::size_t count() {
        std::lock_guard lock(mutex_);
        return tasks_.size();
    }

    // Waits (within a generous safety limit) until `n` results are held and
    // takes them all.
    std::vector<std::function<void()>> take(std::size_t n) {
        for (int i = 0; i < 3000 && count() < n; ++i) {
            QThread::msleep(5);
        }
        std::vector<std::function<void()>> tasks;
        std::lock_guard lock(mutex_);
        tasks.swap(tasks_);
        return tasks;
    }

    // Takes `n` results and runs them in the order given (default: as they came).
    // False when another number of results arrived.
    bool deliver(std::size_t n, std::vector<std::size_t> order = {}) {
        std::vector<std::function<void()>> tasks = take(n);
        if (tasks.size() != n) {
            return false;
        }
        for (std::size_t i = 0; order.size() < n; ++i) {
            order.push_back(i);
        }
        for (const std::size_t i : order) {
            tasks[i]();
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::vector<std::function<void()>> tasks_;
};

} // namespace wf::test
