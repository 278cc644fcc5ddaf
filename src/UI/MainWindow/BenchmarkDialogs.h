#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

namespace wf {

// The benchmark's questions as the desktop's file dialogs and message boxes,
// modal to `parent` (none: application-modal); the composition root hands
// them to the benchmark as its prompter. GUI thread.
class BenchmarkDialogs final {
public:
    explicit BenchmarkDialogs(QWidget* parent = nullptr)
        : parent_(parent) {}

    // The chosen file; none when cancelled.
    std::optional<QString> promptOpenInput(const QString& title, const QString& message);
    std::optional<QString> promptSaveOutput(const QString& title, const QString& message,
                                            const QString& defaultFileName);
    void announce(const QString& title, const QString& text);
    // True when the user asks to see the result file.
    bool showCompletion(const QString& title, const QString& text, const QString& revealButton);
    void showFailure(const QString& title, const QString& text);

private:
    QPointer<QWidget> parent_;
};

} // namespace wf
