#pragma once

#include "UI/History/ForensicsBlockModel.h"

#include <QFrame>
#include <QWidget>

class QLabel;
class QToolButton;

namespace wf {

// Puts `text` alone on the clipboard as plain text and confirms it on
// `flag`; an empty text changes nothing.
namespace ForensicsClipboard {
void copy(const QString& text, ForensicsCopyFlag& flag);
} // namespace ForensicsClipboard

// A rounded card in a fill, with an optional border.
class ForensicsCard : public QFrame {
public:
    ForensicsCard(PaletteColor fill, std::optional<PaletteColor> border, int radius, QWidget* parent);
    PaletteColor fill() const { return fill_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PaletteColor fill_;
    std::optional<PaletteColor> border_;
    int radius_;
};

// A stored Layer-3 system prompt: one card per section, tinted by origin,
// when it has the shape of this application's prompts; else the text
// undivided, with a hint that it cannot be split unless that was expected.
// The prompt is data: shown as plain text only. GUI thread.
class ForensicsSystemPromptBlock : public QWidget {
    Q_OBJECT

public:
    ForensicsSystemPromptBlock(const std::optional<QString>& prompt, bool expectedFlat,
                               ForensicsCopyFlag& copied, QWidget* parent = nullptr);

    const ForensicsPromptDisplay& display() const { return display_; }
    // Absent for an absent or empty prompt.
    QToolButton* copyButton() const { return copy_; }
    QWidget* driftHint() const { return driftHint_; }
    // One per section, in prompt order (empty when shown undivided).
    const std::vector<ForensicsCard*>& sectionCards() const { return cards_; }
    // The undivided text or the placeholder.
    QLabel* flatText() const { return flat_; }

private:
    ForensicsPromptDisplay display_;
    QToolButton* copy_ = nullptr;
    QWidget* driftHint_ = nullptr;
    std::vector<ForensicsCard*> cards_;
    QLabel* flat_ = nullptr;
};

// The user message a language model received, under its title, with a copy
// button that is off while the text is empty. GUI thread.
class ForensicsUserMessageBlock : public QWidget {
    Q_OBJECT

public:
    ForensicsUserMessageBlock(const QString& title, const QString& text, ForensicsCopyFlag& copied,
                              QWidget* parent = nullptr);

    QToolButton* copyButton() const { return copy_; }
    QLabel* textLabel() const { return text_; }

private:
    QToolButton* copy_ = nullptr;
    QLabel* text_ = nullptr;
};

} // namespace wf
