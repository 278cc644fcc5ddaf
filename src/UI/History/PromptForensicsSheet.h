#pragma once

#include "UI/History/ForensicsBlockModel.h"
#include "UI/History/PromptForensicsModel.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace wf {

class ForensicsSystemPromptBlock;
class ForensicsUserMessageBlock;

// The window-modal sheet that lays open the Layer-3 smoothing of one stored
// dictation: backend, run time and prompt hash, the skip notice, the style
// snapshot, the user message and the system prompt by origin. It only reads
// the entry; Return and Escape close it. GUI thread.
class PromptForensicsSheet : public QDialog {
    Q_OBJECT

public:
    PromptForensicsSheet(PromptForensicsModel model, const std::shared_ptr<Scheduler>& scheduler,
                         QWidget* parent = nullptr);

    const PromptForensicsModel& model() const { return model_; }
    QLabel* backendLabel() const { return backend_; }
    QLabel* latencyLabel() const { return latency_; }
    QLabel* hashLabel() const { return hash_; }
    QLabel* generationLabel() const { return generation_; }
    QWidget* skipNotice() const { return notice_; }
    QLabel* skipNoticeMessage() const { return noticeMessage_; }
    const std::vector<QLabel*>& tags() const { return tags_; }
    ForensicsUserMessageBlock* userMessageBlock() const { return userMessage_; }
    ForensicsSystemPromptBlock* systemPromptBlock() const { return systemPrompt_; }
    ForensicsCopyFlag& userCopied() { return userCopied_; }
    ForensicsCopyFlag& promptCopied() { return promptCopied_; }
    QPushButton* closeButton() const { return close_; }

private:
    void buildHeader(QWidget* content, QVBoxLayout* column);
    void buildSkipNotice(QWidget* content, QVBoxLayout* column);
    void buildStyleSnapshot(QWidget* content, QVBoxLayout* column);

    PromptForensicsModel model_;
    ForensicsCopyFlag userCopied_;
    ForensicsCopyFlag promptCopied_;
    QLabel* backend_ = nullptr;
    QLabel* latency_ = nullptr;
    QLabel* hash_ = nullptr;
    QLabel* generation_ = nullptr;
    QWidget* notice_ = nullptr;
    QLabel* noticeMessage_ = nullptr;
    std::vector<QLabel*> tags_;
    ForensicsUserMessageBlock* userMessage_ = nullptr;
    ForensicsSystemPromptBlock* systemPrompt_ = nullptr;
    QPushButton* close_ = nullptr;
};

// Opens the sheet over `window`; it deletes itself when closed.
PromptForensicsSheet* openPromptForensicsSheet(PromptForensicsModel model, QWidget* window,
                                               std::shared_ptr<Scheduler> scheduler = nullptr);

} // namespace wf
