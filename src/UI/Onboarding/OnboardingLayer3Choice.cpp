/*
 * Holds the table behind the smoothing question: card texts, symbols and tints, each tied to the
 * backend choice it stands for, so what the user reads and what gets stored come from the same
 * entry. A caller lists the table to draw the cards and passes the picked one to writeChoice,
 * which finds its entry again through spec. Storing the choice and marking the question as
 * answered are separate calls, and their order is left to the caller.
 */
#include "UI/Onboarding/OnboardingLayer3Choice.h"

#include "UI/Components/SharedControls.h"

namespace wf::OnboardingLayer3Choice {

// Built on the first call and kept until the program ends, so references into the list, such as
// those spec returns, stay valid. The list order is the display order.
const QList<CardSpec>& cards() {
    static const QList<CardSpec> all{
        // "Auto" smooths with the local Qwen model once it is installed; there
        // is no built-in system model to fall back on, so the card says so.
        {Card::automatic,
         QStringLiteral("sparkles"),
         Palette::green,
         QStringLiteral("Automatisch"),
         std::nullopt,
         {QStringLiteral("Kein Download. Glättet mit Qwen3-4B, sobald das Modell installiert ist — bis dahin "
                         "laufen Diktate ohne Glättung.")},
         SmoothingBackendChoice::automatic},
        {Card::qwen,
         QStringLiteral("shippingbox"),
         PaletteColor::systemColor(PaletteColor::System::green),
         QStringLiteral("Qwen3-4B (Lokal, entladbar)"),
         QStringLiteral("~2,3 GB Download"),
         {QStringLiteral("Vergleichbare Qualität, läuft komplett lokal über llama.cpp im App-Prozess."),
          QStringLiteral(
              "Download startet sofort. Speicher kann später durch Engine-Wechsel wieder freigegeben "
              "werden — kein sticky System-Cache.")},
         SmoothingBackendChoice::llamaCppDefault},
        {Card::off,
         QStringLiteral("circle.slash"),
         ControlColors::secondary,
         QStringLiteral("Layer 3 deaktivieren"),
         std::nullopt,
         {QStringLiteral(
              "Diktate laufen ohne LLM-Glättung — nur Whisper/Parakeet (Layer 1) plus Wörterbücher und "
              "Postprocessing-Regeln (Layer 2)."),
          QStringLiteral("Lässt sich später in den Einstellungen jederzeit wieder einschalten.")},
         SmoothingBackendChoice::off},
    };
    return all;
}

const CardSpec& spec(Card card) {
    for (const CardSpec& each : cards()) {
        if (each.card == card) {
            return each;
        }
    }
    // Reached only for a Card value without an entry in the table. It is then treated as the first
    // card, automatic, and writeChoice would store that choice, so a new enumerator needs its own
    // entry.
    return cards().front();
}

QString title() {
    return QStringLiteral("Wie soll Wortfunk dein Diktat glätten?");
}

QString subtitle() {
    return QStringLiteral(
        "Layer 3 ist optional — er räumt Füllwörter, Satzzeichen und Grammatik nach. Welches "
        "Modell soll diese Aufgabe übernehmen?");
}

QString footnote() {
    return QStringLiteral("Diese Wahl lässt sich jederzeit unter Einstellungen → LLM-Glättung ändern.");
}

void writeChoice(const Handles& settings, Card card) {
    settings.backendChoice.set(spec(card).choice);
}

void markCompleted(const Handles& settings) {
    settings.completed.set(true);
}

} // namespace wf::OnboardingLayer3Choice
