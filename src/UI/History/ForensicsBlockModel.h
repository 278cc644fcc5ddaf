#pragma once

#include "Foundation/Scheduler.h"
#include "Layer3/PromptDecomposer.h"
#include "UI/Components/Palette.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace wf {

// The tint of a prompt section's card, by the section's origin. Pure.
namespace PromptOriginTint {
PaletteColor color(PromptOrigin origin);
} // namespace PromptOriginTint

// How the system-prompt block shows a stored prompt: a placeholder when there
// is none, one card per section when the prompt has the shape of this
// application's own prompts, else the whole text undivided (with a hint that
// it cannot be split, unless its source is known to use another format).
struct ForensicsPromptDisplay {
    enum class Kind { placeholder, sections, flat, flatWithDriftHint };

    Kind kind = Kind::placeholder;
    std::vector<PromptSection> sections;
    QString text; // the prompt verbatim (empty for the placeholder)

    static ForensicsPromptDisplay of(const std::optional<QString>& prompt, bool expectedFlat);
    // Only a prompt with text can be copied.
    bool offersCopy() const { return kind != Kind::placeholder; }

    static QString placeholder() { return QStringLiteral("—"); }
    static QString driftHint();
};

// The confirmation of one copy button: on for 1.2 s after each copy. Every
// copy starts its own 1.2 s; an earlier copy's end also ends a later one's
// confirmation. GUI thread.
class ForensicsCopyFlag : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds confirmation{1200};

    explicit ForensicsCopyFlag(std::shared_ptr<Scheduler> scheduler, QObject* parent = nullptr);
    ~ForensicsCopyFlag() override;

    bool isOn() const { return on_; }
    // A copy happened: on now, off again 1.2 s later.
    void confirm();

Q_SIGNALS:
    void changed(bool on);

private:
    void set(bool on);

    std::shared_ptr<Scheduler> scheduler_;
    std::vector<Scheduler::TimerId> resets_;
    bool on_ = false;
};

} // namespace wf
