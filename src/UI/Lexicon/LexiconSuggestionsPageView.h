#pragma once

#include "UI/Lexicon/LexiconSuggestionsModel.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <memory>

class QLabel;
class QHBoxLayout;
class QVBoxLayout;

namespace wf {

class Scheduler;

// "Vorschläge": the header with the target-library picker and "Alle
// annehmen", the page banner and one card per suggestion with its frequency,
// heard forms, where it would go, its accept menu and an ignore button. Mines
// when built and on every lexicon revision. Presents the page's one sheet
// (editing before accepting, a new library) and the real-word confirmation.
class LexiconSuggestionsPageView : public QWidget {
    Q_OBJECT

public:
    // `sources.scheduler` unset: the page's own timers.
    LexiconSuggestionsPageView(LexiconSuggestionsModel::Sources sources, QWidget* parent = nullptr);
    ~LexiconSuggestionsPageView() override;

    LexiconSuggestionsModel* model() const { return model_; }
    QWidget* card(const QString& suggestionId) const;
    QWidget* bannerView() const { return banner_; }
    // The sheet or confirmation on show; null when there is none.
    QDialog* sheet() const { return sheet_; }
    QDialog* confirmation() const { return confirmation_; }

private:
    void rebuild();
    QWidget* buildCard(const AliasSuggestion& suggestion, QWidget* parent);
    QWidget* buildBanner(const LexiconSuggestionBanner& banner, QWidget* parent);
    void rebuildHeaderRow(QWidget* parent);
    QWidget* buildAcceptMenu(const AliasSuggestion& suggestion, QWidget* parent);
    // Follows the flow's sheet: a sheet that replaces another opens at the
    // next turn of the event loop, after the old one has closed.
    void syncSheet();
    void presentSheet(const QString& sheetId);
    void syncConfirmation();

    LexiconSuggestionsModel* model_ = nullptr;
    QLabel* title_ = nullptr;
    QHBoxLayout* headerRow_ = nullptr;
    QVBoxLayout* bannerSlot_ = nullptr;
    QWidget* banner_ = nullptr;
    QVBoxLayout* cards_ = nullptr;
    QPointer<QDialog> sheet_;
    QPointer<QDialog> confirmation_;
};

} // namespace wf
