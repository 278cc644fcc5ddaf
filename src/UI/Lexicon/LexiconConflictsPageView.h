#pragma once

#include <QWidget>
#include <memory>

class QLabel;
class QPushButton;
class QShortcut;
class QVBoxLayout;

namespace wf {

class LexiconConflictsModel;
struct LexiconConflictGroup;

// "Konflikte aufräumen": one card per duplicate term with its target picker,
// IPA picker and merge preview; "Alle auswählen" (Ctrl+A) and "Auswahl
// mergen" (Return) act only while enabled and the focus is on the page.
// Refreshes when built (the page coming into view) and after a merge.
class LexiconConflictsPageView : public QWidget {
    Q_OBJECT

public:
    // Owns `model`.
    explicit LexiconConflictsPageView(std::unique_ptr<LexiconConflictsModel> model,
                                      QWidget* parent = nullptr);

    LexiconConflictsModel* model() const { return model_; }
    QPushButton* selectAllButton() const { return selectAll_; }
    QPushButton* mergeButton() const { return merge_; }
    QWidget* card(const QString& groupId) const;

private:
    void rebuild();
    QWidget* buildCard(const LexiconConflictGroup& group, QWidget* parent);
    QWidget* buildTargetRow(const LexiconConflictGroup& group, int index, QWidget* parent);
    QWidget* buildIPARow(const LexiconConflictGroup& group, QWidget* parent);
    QWidget* buildPreview(const LexiconConflictGroup& group, QWidget* parent);

    LexiconConflictsModel* model_;
    QLabel* title_ = nullptr;
    QPushButton* selectAll_ = nullptr;
    QPushButton* merge_ = nullptr;
    QShortcut* selectAllKey_ = nullptr;
    QShortcut* mergeKey_ = nullptr;
    QShortcut* mergeEnterKey_ = nullptr;
    QVBoxLayout* cards_ = nullptr;
};

} // namespace wf
