#pragma once

#include "PostProcessing/Smoothing/SmoothingBackendChoice.h"
#include "Settings/Setting.h"
#include "UI/Components/Palette.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace wf {

// The first-launch question which model smooths dictations in Layer 3: the
// three cards and what choosing one writes. Pure apart from `writeChoice`
// and `markCompleted`; GUI thread for those.
namespace OnboardingLayer3Choice {

enum class Card { automatic, qwen, off };

struct CardSpec {
    Card card;
    QString symbol;
    PaletteColor tint;
    QString title;
    std::optional<QString> badge;
    QStringList lines;
    // Written to the Layer-3 settings when the card is chosen.
    SmoothingBackendChoice choice;
};

// Top to bottom.
const QList<CardSpec>& cards();
const CardSpec& spec(Card card);

QString title();
QString subtitle();
QString footnote();

// The two settings the sheet writes.
struct Handles {
    Setting<SmoothingBackendChoice> backendChoice;
    Setting<bool> completed;
};

// The card's backend choice, as one assignment of the Layer-3 group.
void writeChoice(const Handles& settings, Card card);
// The completion flag, as a second assignment: the sheet does not come back.
void markCompleted(const Handles& settings);

} // namespace OnboardingLayer3Choice
} // namespace wf
