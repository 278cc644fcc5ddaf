#pragma once

#include "UI/History/ComparisonTexts.h"

#include <QDialog>
#include <QFrame>
#include <functional>
#include <optional>

class QLabel;
class QToolButton;

namespace wf {

// How the forensics sheets show what a model was given: the user message and
// the system prompt. An opened row hands in the shared forensics blocks;
// unset, each shows as a titled plain text.
struct ForensicsBlockMakers {
    std::function<QWidget*(const QString& title, const QString& text, QWidget* parent)> userMessage;
    std::function<QWidget*(const std::optional<QString>& prompt, bool expectedFlat, QWidget* parent)>
        systemPrompt;
};

class CompareInfoButton;
class HistoryStyledTextView;

// One stored comparison variant inside an opened history row: which model
// made it and how long it took, its text (plain text; web addresses are
// links), an explanation, and buttons to copy the text and to open its
// forensics (only when the variant kept its prompt). GUI thread.
class HistoryRowComparisonBlock : public QFrame {
    Q_OBJECT

public:
    explicit HistoryRowComparisonBlock(SmoothingVariant variant, QWidget* parent = nullptr);

    const SmoothingVariant& variant() const { return variant_; }
    CompareInfoButton* infoButton() const { return info_; }
    // Null when the variant kept no prompt.
    QToolButton* forensicsButton() const { return forensics_; }
    QToolButton* copyButton() const { return copy_; }
    HistoryStyledTextView* textView() const { return text_; }

Q_SIGNALS:
    void forensicsRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SmoothingVariant variant_;
    CompareInfoButton* info_ = nullptr;
    QToolButton* forensics_ = nullptr;
    QToolButton* copy_ = nullptr;
    HistoryStyledTextView* text_ = nullptr;
};

// "Compare-Forensik": the system prompt and the input one comparison variant
// was made with, and what its prompt style means. Window-modal; "Schließen"
// is the default button, Escape closes too.
class ComparisonForensicsSheet : public QDialog {
    Q_OBJECT

public:
    ComparisonForensicsSheet(SmoothingVariant variant, const ForensicsBlockMakers& blocks,
                             QWidget* parent = nullptr);

    const SmoothingVariant& variant() const { return variant_; }
    QLabel* tagLabel() const { return tag_; }
    QLabel* explanationLabel() const { return explanation_; }

private:
    SmoothingVariant variant_;
    QLabel* tag_ = nullptr;
    QLabel* explanation_ = nullptr;
};

} // namespace wf
