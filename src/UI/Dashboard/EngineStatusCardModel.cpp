/*
 * Combines the engine settings, two health channels and an optional memory probe into the text
 * columns and memory row of a status card. A setting or health change runs refresh(), which notes
 * whether the Qwen check is out of date, rebuilds the memory row and then signals. The check runs
 * in the background and posts its answer back through the scheduler, where a generation number
 * decides whether it still counts. setShown() gates the costly parts: the memory tick runs and a
 * pending check starts only while the card is shown.
 */
#include "UI/Dashboard/EngineStatusCardModel.h"

#include "Diagnostics/SystemInfo.h"
#include "Layer3/LlamaMemoryPriority.h"
#include "Layer3/LlamaServerMemoryProbe.h"

#include <chrono>

namespace wf {

namespace {

constexpr std::chrono::seconds kMemoryInterval{2};

} // namespace

// A missing health channel is replaced by the model's own, so later code dereferences both
// pointers without a test. The owned flags are fixed here because a null QPointer cannot later
// tell an owner that was never given from one that has been destroyed.
EngineStatusCardModel::EngineStatusCardModel(Inputs inputs, QObject* parent)
    : QObject(parent)
    , in_(std::move(inputs))
    , sttHealth_(in_.sttHealth ? in_.sttHealth : &ownSTT_)
    , smoothingHealth_(in_.smoothingHealth ? in_.smoothingHealth : &ownSmoothing_)
    , sttOwned_(in_.sttHealth && in_.environment.sttHealthOwner)
    , smoothingOwned_(in_.smoothingHealth && in_.environment.smoothingHealthOwner)
    , probe_(in_.probe) {
    if (!in_.scheduler) {
        in_.scheduler = std::make_shared<QtScheduler>();
    }
    if (!in_.environment.processMemory) {
        in_.environment.processMemory = &SystemInfo::processMemoryBytes;
    }
    if (!in_.environment.physicalMemory) {
        in_.environment.physicalMemory = &LlamaMemoryPriority::physicalMemoryBytes;
    }
    observers_.emplace_back(in_.sttBackend, [this](const STTBackendConfig&) { refresh(); });
    observers_.emplace_back(in_.smoothingChoice, [this](SmoothingBackendChoice) { refresh(); });
    observers_.emplace_back(in_.smoothingRemote, [this](const SmoothingRemoteConfig&) { refresh(); });
    observers_.emplace_back(in_.prioritizeMemory, [this](bool) { refresh(); });
    sttObserver_ = sttHealth_->observe([this](const STTHealth&) { refresh(); });
    smoothingObserver_ = smoothingHealth_->observe([this](const SmoothingHealth&) { refresh(); });
    // A probe change touches only the memory row, so it bypasses refresh() and leaves
    // statusChanged() alone.
    if (probe_) {
        connect(probe_, &LlamaServerMemoryProbe::changed, this, &EngineStatusCardModel::refreshMemoryRow);
    }
    // With no inputs recorded yet this always counts as a change, but the card is not shown, so
    // the check stays pending until setShown(true).
    followPinInputs();
    refreshMemoryRow();
}

EngineStatusCardModel::~EngineStatusCardModel() {
    // The tick's callback holds a plain this, so it must not fire after destruction.
    if (memoryTimer_ != 0) {
        in_.scheduler->cancel(memoryTimer_);
    }
    // A channel of an owner that has gone went with it.
    const auto alive = [](const QPointer<QObject>& owner, bool owned) { return !owned || !owner.isNull(); };
    if (alive(in_.environment.sttHealthOwner, sttOwned_)) {
        sttHealth_->removeObserver(sttObserver_);
    }
    if (alive(in_.environment.smoothingHealthOwner, smoothingOwned_)) {
        smoothingHealth_->removeObserver(smoothingObserver_);
    }
}

EngineStatusCardModel::Column EngineStatusCardModel::stt() const {
    const STTBackendConfig backend = in_.sttBackend.get();
    return {EngineStatusTexts::sttLine(backend), EngineStatusTexts::sttBadge(backend.mode),
            EngineStatusTexts::sttIndicator(sttHealth_->health())};
}

EngineStatusCardModel::Column EngineStatusCardModel::llm() const {
    const SmoothingBackendChoice choice = in_.smoothingChoice.get();
    return {EngineStatusTexts::llmLine(choice, in_.smoothingRemote.get().model),
            EngineStatusTexts::llmBadge(choice), EngineStatusTexts::llmIndicator(smoothingHealth_->health())};
}

QString EngineStatusCardModel::appMemoryLine() const {
    return EngineStatusTexts::appMemoryLine(in_.environment.processMemory());
}

// Depends on no state: no helper figures go in, and the last argument asks for the pin row
// outright.
EngineStatusTexts::MemoryRow EngineStatusCardModel::qwenPinRow() {
    return EngineStatusTexts::memoryRow(SmoothingBackendChoice::llamaCppDefault, std::nullopt, false, false,
                                        true);
}

QString EngineStatusCardModel::sttTitle() {
    return QStringLiteral("Transkription");
}

QString EngineStatusCardModel::llmTitle() {
    return QStringLiteral("LLM-Glättung");
}

QString EngineStatusCardModel::memoryTitle() {
    return QStringLiteral("Speicher");
}

QString EngineStatusCardModel::helperPinLabel() {
    return QStringLiteral("RAM-Prio");
}

void EngineStatusCardModel::refresh() {
    followPinInputs();
    refreshMemoryRow();
    Q_EMIT statusChanged();
}

void EngineStatusCardModel::refreshMemoryRow() {
    const PinInputs inputs = pinInputs();
    // qwenFits_ is the last accepted answer, false before the first one. While a newer check runs,
    // the row is still built from the older answer.
    const bool showPin =
        EngineStatusTexts::showQwenPinRow(inputs.prioritizeMemory, inputs.activeKind, qwenFits_);
    memoryRow_ = EngineStatusTexts::memoryRow(
        in_.smoothingChoice.get(), probe_ ? probe_->helperResidentBytes() : std::nullopt,
        probe_ && probe_->isBooting(), probe_ && probe_->isMemoryPinned(), showPin);
    Q_EMIT memoryRowChanged();
}

EngineStatusCardModel::PinInputs EngineStatusCardModel::pinInputs() const {
    return {in_.prioritizeMemory.get(), EngineStatusTexts::activeKind(smoothingHealth_->health())};
}

void EngineStatusCardModel::followPinInputs() {
    const PinInputs inputs = pinInputs();
    // A health change that leaves the active kind the same stops here. Switching memory priority
    // from false to true makes the inputs differ and asks for a new check. Changes made while
    // hidden collapse into one check at the next show.
    if (checkedInputs_ == inputs) {
        return;
    }
    checkedInputs_ = inputs;
    checkPending_ = true;
    if (shown_) {
        startQwenCheck();
    }
}

void EngineStatusCardModel::startQwenCheck() {
    checkPending_ = false;
    // Numbers this check so that only the latest one counts. If check 1 is still running when
    // check 2 starts, answer 1 finds the generation at 2 and is dropped, whichever finishes first.
    const std::uint64_t generation = ++checkGeneration_;
    const PinInputs inputs = pinInputs();
    const QString path = in_.environment.qwenModelPath;
    // The background job works on copies and reads no member, since the model may change or be
    // destroyed meanwhile. The captured shared pointer keeps the scheduler alive for the post.
    const auto physicalMemory = in_.environment.physicalMemory;
    QPointer<EngineStatusCardModel> model(this);
    in_.scheduler->runInBackground([model, scheduler = in_.scheduler, generation, inputs, path,
                                    physicalMemory] {
        // An empty path gives false without asking for the physical memory, and that answer is
        // still posted, so qwenCheckFinished() follows.
        const bool fits =
            !path.isEmpty() && EngineStatusTexts::qwenModelFitsRAM(inputs.prioritizeMemory, inputs.activeKind,
                                                                   path, physicalMemory());
        scheduler->post([model, generation, fits] {
            // The null test comes first because the model may be gone by now. Hiding the card does
            // not change the generation, so an answer that arrives while hidden is still taken.
            if (!model || model->checkGeneration_ != generation) {
                return;
            }
            model->qwenFits_ = fits;
            model->refreshMemoryRow();
            Q_EMIT model->qwenCheckFinished();
        });
    });
}

void EngineStatusCardModel::setShown(bool shown) {
    // A repeated show would otherwise arm a second timer and overwrite the id needed to cancel the
    // first.
    if (shown == shown_) {
        return;
    }
    shown_ = shown;
    if (probe_) {
        probe_->setWatching(this, shown);
    }
    if (shown) {
        // Signalled at once, because the first tick comes only after the full interval.
        Q_EMIT memoryLineChanged();
        scheduleMemoryTick();
        if (checkPending_) {
            startQwenCheck();
        }
    } else if (memoryTimer_ != 0) {
        in_.scheduler->cancel(memoryTimer_);
        memoryTimer_ = 0;
    }
}

void EngineStatusCardModel::scheduleMemoryTick() {
    memoryTimer_ = in_.scheduler->schedule(kMemoryInterval, [this] {
        // Cleared before the signal, so a slot that hides the card does not cancel a timer that
        // has already fired. shown_ is read after the signal for the same reason: such a slot ends
        // the ticking.
        memoryTimer_ = 0;
        Q_EMIT memoryLineChanged();
        if (shown_) {
            scheduleMemoryTick();
        }
    });
}

} // namespace wf
