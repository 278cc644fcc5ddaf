/*
 * Provides in-memory and scripted fakes for the dictation tests: history defaults, a smoother, a
 * focus inspector and a paste injector. A test sets public fields to choose the answers, runs the
 * code, then reads the counters and recorded arguments. The smoother's methods take a lock; the
 * other fakes have none and expect use from one thread at a time.
 */
#pragma once

#include "Dictation/FocusedFieldInspecting.h"
#include "Dictation/Layer3Smoothing.h"
#include "History/HistoryDefaults.h"
#include "Injection/TextInjecting.h"

#include <map>
#include <mutex>
#include <vector>

namespace wf::test {

// History defaults kept in memory.
class MemoryHistoryDefaults final : public HistoryDefaults {
public:
    // A key that was never set gives an empty optional, so a caller can tell it from a stored 0.
    std::optional<std::int64_t> integer(const QString& key) const override {
        const auto it = values.find(key);
        return it == values.end() ? std::nullopt : std::optional(it->second);
    }
    void setInteger(const QString& key, std::int64_t value) override { values[key] = value; }
    std::map<QString, std::int64_t> values;
};

// Answers with a scripted result and remembers what it was asked.
class FakeSmoother final : public Layer3Smoothing {
public:
    LLMSmootherResult smooth(const QString& raw, const QString& processed, const Layer2Signals& signals,
                             const LLMSmoother::RunSettings&) override {
        std::lock_guard lock(mutex);
        ++calls;
        lastRaw = raw;
        lastProcessed = processed;
        lastSignals = signals;
        // Works on a copy, so passThrough fills in the text for this call only and the scripted
        // result stays as the test set it.
        LLMSmootherResult r = result;
        if (passThrough) {
            r.injectedText = processed;
        }
        return r;
    }
    // Without a scripted shadowResult this returns nothing, which the delivery tests expect to be
    // stored as "queue-busy".
    std::optional<LLMSmootherResult> smoothShadow(const QString&, const QString&,
                                                  const LLMSmoother::RunSettings&) override {
        std::lock_guard lock(mutex);
        ++shadowCalls;
        return shadowResult;
    }

    // Held only inside the two methods. A test that sets or reads the fields directly must do so
    // while no call is running.
    std::mutex mutex;
    LLMSmootherResult result;
    bool passThrough = false; // injectedText = the Layer-2 text
    std::optional<LLMSmootherResult> shadowResult;
    int calls = 0;
    int shadowCalls = 0;
    QString lastRaw;
    QString lastProcessed;
    Layer2Signals lastSignals;
};

class FakeInspector final : public FocusedFieldInspecting {
public:
    FocusedFieldState inspectOwnApp() override { return ownState; }
    std::optional<FocusedForeignApp> focusedForeignApp() override {
        // Counted even when there is no answer to give, so a test can prove that the focus was not
        // asked for at all.
        ++foreignQueries;
        return foreign;
    }
    TargetFieldKind focusedFieldKind() override { return fieldKind; }

    FocusedFieldState ownState = FocusedFieldState::noEditableFocus;
    std::optional<FocusedForeignApp> foreign;
    TargetFieldKind fieldKind = TargetFieldKind::unknown;
    int foreignQueries = 0;
};

class FakeInjector final : public TextInjecting {
public:
    struct Call {
        QString text;
        int restoreWaitMs = 0;
        bool viaHIDTap = false;
        std::optional<QString> target;
        // Kept but not called by the fake. A test calls it to play the moment at which the paste
        // goes out.
        PastedCallback onPasted;
    };
    bool canPaste() const override { return pasteAvailable; }
    bool pasteDeclined() const override { return declined; }
    void inject(const QString& text, int restoreWaitMs, bool viaHIDTap, const std::optional<QString>& target,
                PastedCallback onPasted, Completion completion) override {
        // The call is recorded before the completion runs, and the completion runs before inject
        // returns. Code under test therefore sees the outcome inside its own call, and an empty
        // completion is allowed.
        calls.push_back({text, restoreWaitMs, viaHIDTap, target, std::move(onPasted)});
        if (completion) {
            completion(outcome);
        }
    }
    bool pasteAvailable = true;
    bool declined = false;             // with `pasteAvailable` false: the desktop's user said no
    Outcome outcome = Outcome::pasted; // how every paste ends
    std::vector<Call> calls;
};

} // namespace wf::test
