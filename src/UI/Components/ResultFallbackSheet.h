#pragma once

#include "UI/Components/ResultFallbackSheetModel.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QGraphicsOpacityEffect;
class QPropertyAnimation;

namespace wf {

// The sheet with a dictation result that was not pasted: title and subtitle
// by origin, the editable text, "Kopieren" and "Schließen". A window-modal
// dialog over the main window.
class ResultFallbackSheet final : public QDialog {
    Q_OBJECT

public:
    ResultFallbackSheet(ResultFallbackPayload payload, std::function<void(const QString&)> onCopy,
                        std::function<void()> onClose, QWidget* parent = nullptr,
                        std::shared_ptr<Scheduler> scheduler = nullptr);

    ResultFallbackSheetModel& model() { return *model_; }
    QPlainTextEdit* editor() const { return editor_; }
    QPushButton* copyButton() const { return copy_; }
    QPushButton* closeButton() const { return close_; }
    QLabel* copiedHintLabel() const { return hint_; }

    // What the main window passes as `onCopy`: the text replaces the
    // clipboard's contents as plain text.
    static void copyToClipboard(const QString& text);

protected:
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showHint(bool visible);

    ResultFallbackSheetModel* model_ = nullptr;
    QPlainTextEdit* editor_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* close_ = nullptr;
    QLabel* hint_ = nullptr;
    QGraphicsOpacityEffect* hintOpacity_ = nullptr;
    QPropertyAnimation* hintFade_ = nullptr;
};

} // namespace wf
