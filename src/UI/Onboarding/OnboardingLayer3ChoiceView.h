#pragma once

#include "UI/Onboarding/OnboardingLayer3Choice.h"

#include <QAbstractButton>
#include <QDialog>
#include <QList>
#include <functional>

namespace wf {

// One card of the choice: the whole area is a button (click, Space or Return).
class ChoiceCard final : public QAbstractButton {
    Q_OBJECT

public:
    ChoiceCard(const OnboardingLayer3Choice::CardSpec& spec, QWidget* parent = nullptr);

    OnboardingLayer3Choice::Card card() const { return card_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    OnboardingLayer3Choice::Card card_;
};

// The first-launch sheet that asks which model smooths dictations. A card
// writes its choice, then marks the question as answered, closes the sheet
// and — for Qwen — starts the model's download. Closing it any other way
// writes nothing, so it comes back at the next launch. GUI thread only.
class OnboardingLayer3ChoiceView final : public QDialog {
    Q_OBJECT

public:
    OnboardingLayer3ChoiceView(OnboardingLayer3Choice::Handles settings,
                               std::function<void()> onSelectQwenWithDownload,
                               std::function<void()> onDismiss, QWidget* parent = nullptr);

    QList<ChoiceCard*> cards() const { return cards_; }
    // What a click on the card does.
    void choose(OnboardingLayer3Choice::Card card);

private:
    OnboardingLayer3Choice::Handles settings_;
    std::function<void()> onSelectQwenWithDownload_;
    std::function<void()> onDismiss_;
    QList<ChoiceCard*> cards_;
};

} // namespace wf
