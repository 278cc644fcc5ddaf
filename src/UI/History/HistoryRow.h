#pragma once

#include "UI/History/HistoryRowModel.h"

#include <QFrame>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <functional>
#include <memory>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSpacerItem;
class QToolButton;
class QVBoxLayout;

namespace wf {

class HistoryRowMetaLine;
class HistoryRowMetricsLine;
class HistoryRowTextView;
class RelativeTimeTicker;

// The card of one stored dictation: application icon, meta line, the
// delivered text (plain, selectable), re-transcription of a held recording,
// the correction and comment blocks, the metrics line, and the hover buttons
// (correction, copy with a 1.2 s check, delete after a confirmation). A row
// holding the keyboard focus counts as hovered. The row shows its model and
// hands it the user's choices; it changes nothing itself. GUI thread only.
//
// A long list holds many rows that are never touched, so a row starts out
// drawn: its icon, meta line and text are painted, the hover buttons' place
// is kept free. Its controls (the rating and the heart, the selectable text,
// the hover buttons) are made when the pointer or the keyboard first comes
// to the row, or when asked for below, on the very places they were drawn.
class HistoryRow : public QFrame {
    Q_OBJECT

public:
    struct Services {
        // Keeps the relative time current while the row is on screen;
        // absent: the time is read when the row comes on screen only.
        RelativeTimeTicker* ticker = nullptr;
        // Adds the opened body (layer stack, sheets) through the hooks below.
        std::function<void(HistoryRow&)> decorate = {};
    };

    HistoryRow(std::unique_ptr<HistoryRowModel> model, Services services, QWidget* parent = nullptr);
    ~HistoryRow() override;

    HistoryRowModel& model() const { return *model_; }
    // Redraws from the model.
    void refresh();

    bool isHovered() const { return hovered_; }
    bool copyConfirmed() const { return model_->copyConfirmed(); }
    void copyToPasteboard();
    // Shows the confirmation; "Endgültig löschen" calls onDelete.
    void requestDelete();

    // Makes the row's controls (once).
    void makeControls();
    bool hasControls() const { return hoverActions_ != nullptr; }
    // These make the controls when first asked for.
    QLabel* textLabel();
    QToolButton* correctionButton();
    QToolButton* copyButton();
    QToolButton* deleteButton();
    QWidget* hoverActions();
    HistoryRowMetaLine* metaLine() const { return meta_; }
    // Null until the entry first holds its recording.
    QPushButton* retranscribeButton() const { return retranscribe_; }
    QMessageBox* deleteConfirmation() const { return confirmation_; }

    // Hooks for the layer stack and its sheets: a column under the text and
    // a row for the compare and expand buttons, both empty here.
    QVBoxLayout* layerStackSlot() const { return layerSlot_; }
    QHBoxLayout* persistentActionsSlot() const { return persistentActions_; }

Q_SIGNALS:
    // The correction sheet is asked for (from the pencil or a thumbs-down).
    void correctionSheetRequested(bool focusOnRating);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // Return on the row: the layers open or close; without layers to show,
    // the correction sheet opens.
    void openFromKeyboard();
    QString spokenName() const;
    void setHovered(bool hovered);
    void updateHover();
    void refreshRetranscribe();
    void rebuildBlocks();
    void watchFocus();
    void refreshCopySymbol();
    void refreshCorrectionSymbol();
    // Shows the text, its font and colour on whichever widget holds it.
    void applyText(QWidget* holder) const;
    // The row's controls in the order the row shows them, for the keyboard.
    void chainControls();

    std::unique_ptr<HistoryRowModel> model_;
    Services services_;
    bool hovered_ = false;
    bool pointerInside_ = false;
    bool listed_ = false;
    bool makingControls_ = false;
    QBoxLayout* outer_ = nullptr;
    QSpacerItem* iconSlot_ = nullptr;
    QPixmap icon_;
    HistoryRowMetaLine* meta_ = nullptr;
    // The drawn text until the controls are made, then the selectable label.
    HistoryRowTextView* textView_ = nullptr;
    QLabel* text_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QPushButton* retranscribe_ = nullptr;
    QVBoxLayout* layerSlot_ = nullptr;
    QVBoxLayout* blocks_ = nullptr;
    HistoryRowMetricsLine* metrics_ = nullptr;
    QHBoxLayout* persistentActions_ = nullptr;
    // Keeps the hover buttons' room until they are made.
    QSpacerItem* hoverSlot_ = nullptr;
    QWidget* hoverActions_ = nullptr;
    QToolButton* correction_ = nullptr;
    QToolButton* copy_ = nullptr;
    QToolButton* delete_ = nullptr;
    QPointer<QMessageBox> confirmation_;
};

} // namespace wf
