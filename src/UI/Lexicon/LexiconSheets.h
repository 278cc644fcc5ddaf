#pragma once

#include "UI/Lexicon/LexiconSheetRules.h"

#include <QDialog>
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace wf {

class InlineNotice;
class LexiconSheetSlot;
class LexiconSectionModel;
struct LexiconLibrary;

// The new-library and rename-library sheets: a window-modal form whose
// confirm hands the trimmed name to `onConfirm`. Escape is "Abbrechen",
// Return the confirm button. The presenter closes the sheet after a confirm.
class LexiconNameSheet : public QDialog {
    Q_OBJECT

public:
    using Kind = LexiconNameSheetRules::Kind;

    LexiconNameSheet(Kind kind, const QString& initialName, std::function<void(const QString&)> onConfirm,
                     QWidget* parent);

    // The rename sheet both lexicon pages present: renames the library
    // through the page's model and closes itself through the page's slot.
    static LexiconNameSheet* renaming(LexiconSectionModel& model, const LexiconLibrary& library,
                                      LexiconSheetSlot& slot, QWidget* parent);

    QLineEdit* nameField() const { return field_; }
    QPushButton* confirmButton() const { return confirm_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    void refresh();
    void confirm();

    Kind kind_;
    QString initialName_;
    std::function<void(const QString&)> onConfirm_;
    QLineEdit* field_;
    QPushButton* cancel_;
    QPushButton* confirm_;
};

// The entry form: term, sounds-like aliases, pronunciation hint and the
// protected switch, with the real-word and duplicate notices; closes itself
// after a confirm.
class LexiconEntrySheet : public QDialog {
    Q_OBJECT

public:
    LexiconEntrySheet(LexiconEntrySheetConfig config, QWidget* parent);

    const LexiconEntrySheetModel& model() const { return model_; }
    QLineEdit* termField() const { return term_; }
    QLineEdit* soundsLikeField() const { return soundsLike_; }
    QLineEdit* ipaField() const { return ipa_; }
    QCheckBox* protectedSwitch() const { return protected_; }
    QPushButton* confirmButton() const { return confirm_; }
    QPushButton* cancelButton() const { return cancel_; }
    // Null while hidden.
    InlineNotice* duplicateNotice() const { return duplicateNotice_; }
    InlineNotice* riskNotice() const { return riskNotice_; }

private:
    void refresh();
    void confirm();

    LexiconEntrySheetModel model_;
    QLineEdit* term_;
    QLineEdit* soundsLike_;
    QLineEdit* ipa_;
    QCheckBox* protected_;
    QPushButton* cancel_;
    QPushButton* confirm_;
    QVBoxLayout* termBlock_;
    QVBoxLayout* soundsLikeBlock_;
    InlineNotice* duplicateNotice_ = nullptr;
    InlineNotice* riskNotice_ = nullptr;
};

} // namespace wf
