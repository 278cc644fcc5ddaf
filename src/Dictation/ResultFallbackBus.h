#pragma once

#include <QObject>
#include <QString>
#include <QUuid>
#include <optional>

namespace wf {

// A dictation result the main window shows in the result sheet instead of
// pasting it. Every presentation carries a fresh identifier.
struct ResultFallbackPayload {
    enum class Origin {
        ownApp,              // dictated into this application; no field could take it
        retranscribed,       // the result of a re-transcription
        clipboardTaken,      // not pasted: the clipboard no longer held the text when the paste was due
        clipboardRefused,    // not pasted: the desktop took no clipboard write from this process
        noPasteRoute,        // not pasted: no synthetic key press reaches the focused window in this session
        keystrokeNotAllowed, // not pasted: the desktop did not let this process send the paste keys (in time)
        keystrokeDeclined,   // not pasted: the desktop's user said no to this process sending the paste keys
        keystrokeFailed,     // not pasted: the paste keys could not be sent
        notFetched,          // not pasted: the focused window never read the text from the clipboard
        targetUnnamed,       // not pasted: nothing named the focused window, and no shortcut suits every kind
        ownWindowFocused,    // not pasted: a window of this application had the focus at the paste
    };

    QUuid id;
    QString text;
    Origin origin;

    bool operator==(const ResultFallbackPayload&) const = default;
};

// Carries at most one pending payload from the pipeline to the main window,
// which shows the result sheet while one is pending. GUI thread only.
class ResultFallbackBus final : public QObject {
    Q_OBJECT

public:
    explicit ResultFallbackBus(QObject* parent = nullptr);

    const std::optional<ResultFallbackPayload>& pending() const { return pending_; }

    // A new payload with a fresh identifier, replacing any pending one.
    void present(const QString& text, ResultFallbackPayload::Origin origin);
    void clear();

Q_SIGNALS:
    void pendingChanged();

private:
    void set(std::optional<ResultFallbackPayload> payload);

    std::optional<ResultFallbackPayload> pending_;
};

} // namespace wf
