#pragma once

#include "UI/Lexicon/LexiconAliasCheckModel.h"
#include "UI/Lexicon/LexiconControls.h"

#include <QWidget>
#include <memory>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace wf {

// "Aliase prüfen": one card per entry whose sounds-like aliases are real
// words, with "Bearbeiten" (the entry sheet) and a menu with "Eintrag
// löschen" and "Ist Absicht", drawn from the model's audit (when built, the
// page coming into view, and after each of its own changes).
class LexiconAliasCheckPageView : public QWidget {
    Q_OBJECT

public:
    explicit LexiconAliasCheckPageView(std::unique_ptr<LexiconAliasCheckModel> model,
                                       QWidget* parent = nullptr);

    LexiconAliasCheckModel& model() const { return *model_; }
    const std::vector<LexiconAliasWarning>& warnings() const { return model_->warnings(); }
    QWidget* card(const QUuid& entryId) const;
    QDialog* sheet() const { return sheets_.current(); }

    void refresh();
    void edit(const LexiconAliasWarning& warning);
    void removeEntry(const LexiconAliasWarning& warning);
    void markIntended(const LexiconAliasWarning& warning);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void redraw();
    QWidget* buildCard(const LexiconAliasWarning& warning, QWidget* parent);
    void openMenu(QWidget* anchor, const LexiconAliasWarning& warning);

    std::unique_ptr<LexiconAliasCheckModel> model_;
    LexiconSheetSlot sheets_;
    QLabel* title_ = nullptr;
    QVBoxLayout* cards_ = nullptr;
};

} // namespace wf
