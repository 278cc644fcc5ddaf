#pragma once

#include "UI/Lexicon/LexiconSuggestionsModel.h"

#include <QWidget>
#include <memory>

class QLabel;
class QVBoxLayout;

namespace wf {

class MainScheduler;

// "Vorschläge": the header, the page banner and one card per suggestion with
// its frequency, heard forms, where it would go and an ignore button. Mines
// when built and on every lexicon revision.
class LexiconSuggestionsPageView : public QWidget {
    Q_OBJECT

public:
    // `sources.scheduler` unset: the page's own timers.
    LexiconSuggestionsPageView(LexiconSuggestionsModel::Sources sources, QWidget* parent = nullptr);
    ~LexiconSuggestionsPageView() override;

    LexiconSuggestionsModel* model() const { return model_; }
    QWidget* card(const QString& suggestionId) const;
    QWidget* bannerView() const { return banner_; }

private:
    void rebuild();
    QWidget* buildCard(const AliasSuggestion& suggestion, QWidget* parent);
    QWidget* buildBanner(const LexiconSuggestionBanner& banner, QWidget* parent);

    std::unique_ptr<MainScheduler> ownScheduler_;
    LexiconSuggestionsModel* model_ = nullptr;
    QLabel* title_ = nullptr;
    QVBoxLayout* bannerSlot_ = nullptr;
    QWidget* banner_ = nullptr;
    QVBoxLayout* cards_ = nullptr;
};

} // namespace wf
