#pragma once

#include "Benchmark/BenchmarkMenuController.h"

#include <QPointer>
#include <QWidget>

namespace wf {

// The benchmark's questions as the desktop's file dialogs and message boxes,
// modal to `parent` (none: application-modal). GUI thread.
class BenchmarkDialogs final : public BenchmarkPrompter {
public:
    explicit BenchmarkDialogs(QWidget* parent = nullptr)
        : parent_(parent) {}

    std::optional<QString> promptOpenInput(const QString& title, const QString& message) override;
    std::optional<QString> promptSaveOutput(const QString& title, const QString& message,
                                            const QString& defaultFileName) override;
    void announce(const QString& title, const QString& text) override;
    bool showCompletion(const QString& title, const QString& text, const QString& revealButton) override;
    void showFailure(const QString& title, const QString& text) override;

private:
    QPointer<QWidget> parent_;
};

} // namespace wf
