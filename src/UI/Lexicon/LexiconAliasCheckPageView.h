#pragma once

#include "Lexicon/LexiconAliasLinter.h"
#include "UI/Lexicon/LexiconControls.h"

#include <QWidget>
#include <memory>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace wf {

class LexiconStore;
class SpellChecker;

// "Aliase prüfen": one card per entry whose sounds-like aliases are real
// words, with "Bearbeiten" (the entry sheet) and a menu with "Eintrag
// löschen" and "Ist Absicht". Audits when built (the page coming into view)
// and after each of its own changes, synchronously on the GUI thread.
class LexiconAliasCheckPageView : public QWidget {
    Q_OBJECT

public:
    LexiconAliasCheckPageView(LexiconStore& store, std::shared_ptr<const SpellChecker> checker,
                              QWidget* parent = nullptr);

    const std::vector<LexiconAliasWarning>& warnings() const { return warnings_; }
    QWidget* card(const QUuid& entryId) const;
    QDialog* sheet() const { return sheets_.current(); }

    void refresh();
    void edit(const LexiconAliasWarning& warning);
    void removeEntry(const LexiconAliasWarning& warning);
    void markIntended(const LexiconAliasWarning& warning);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildCard(const LexiconAliasWarning& warning, QWidget* parent);
    void openMenu(QWidget* anchor, const LexiconAliasWarning& warning);

    LexiconStore& store_;
    std::shared_ptr<const SpellChecker> checker_;
    std::vector<LexiconAliasWarning> warnings_;
    LexiconSheetSlot sheets_;
    QLabel* title_ = nullptr;
    QVBoxLayout* cards_ = nullptr;
};

} // namespace wf
