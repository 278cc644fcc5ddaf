#pragma once

#include "Dictation/ResultFallbackBus.h"
#include "Foundation/Scheduler.h"

#include <QObject>
#include <functional>
#include <memory>

namespace wf {

// State and actions of the result sheet: the editable text, the copy
// confirmation that hides 2 s after each copy, and closing. GUI thread only.
class ResultFallbackSheetModel final : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds copiedHintDuration{2000};

    ResultFallbackSheetModel(ResultFallbackPayload payload, std::function<void(const QString&)> onCopy,
                             std::function<void()> onClose, std::shared_ptr<Scheduler> scheduler = nullptr,
                             QObject* parent = nullptr);
    ~ResultFallbackSheetModel() override;

    const ResultFallbackPayload& payload() const { return payload_; }
    QString title() const;
    QString subtitle() const;

    const QString& text() const { return text_; }
    void setText(const QString& text);

    bool copiedHint() const { return copiedHint_; }

    // Hands the current (edited) text to `onCopy`, shows the confirmation and
    // hides it again 2 s later; each copy schedules its own reset.
    void copy();
    void close();

    static QString copiedHintText() { return QStringLiteral("In Zwischenablage kopiert"); }
    static QString copyButtonText() { return QStringLiteral("Kopieren"); }
    static QString closeButtonText() { return QString::fromUtf8("Schließen"); }

Q_SIGNALS:
    void copiedHintChanged(bool visible);

private:
    void setCopiedHint(bool visible);

    ResultFallbackPayload payload_;
    std::function<void(const QString&)> onCopy_;
    std::function<void()> onClose_;
    std::shared_ptr<Scheduler> scheduler_;
    QString text_;
    bool copiedHint_ = false;
    std::vector<Scheduler::TimerId> resets_;
};

} // namespace wf
