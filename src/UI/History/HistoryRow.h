#pragma once

#include "UI/History/HistoryRowModel.h"

#include <QFrame>
#include <QMessageBox>
#include <QPointer>
#include <functional>
#include <memory>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace wf {

class HistoryRowMetaLine;
class HistoryRowMetricsLine;
class RelativeTimeTicker;

// The card of one stored dictation: application icon, meta line, the
// delivered text (plain, selectable), re-transcription of a held recording,
// the correction and comment blocks, the metrics line, and the hover buttons
// (correction, copy with a 1.2 s check, delete after a confirmation). A row
// holding the keyboard focus counts as hovered. The row shows its model and
// hands it the user's choices; it changes nothing itself. GUI thread only.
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
    // Shows the confirmation; "Permanent löschen" calls onDelete.
    void requestDelete();

    QLabel* textLabel() const { return text_; }
    HistoryRowMetaLine* metaLine() const { return meta_; }
    QToolButton* correctionButton() const { return correction_; }
    QToolButton* copyButton() const { return copy_; }
    QToolButton* deleteButton() const { return delete_; }
    // Null until the entry first holds its recording.
    QPushButton* retranscribeButton() const { return retranscribe_; }
    QMessageBox* deleteConfirmation() const { return confirmation_; }
    QWidget* hoverActions() const { return hoverActions_; }

    // Hooks for the layer stack and its sheets: a column under the text and
    // a row for the compare and expand buttons, both empty here.
    QVBoxLayout* layerStackSlot() const { return layerSlot_; }
    QHBoxLayout* persistentActionsSlot() const { return persistentActions_; }

Q_SIGNALS:
    // The correction sheet is asked for (from the pencil or a thumbs-down).
    void correctionSheetRequested(bool focusOnRating);

protected:
    void paintEvent(QPaintEvent* event) override;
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

    std::unique_ptr<HistoryRowModel> model_;
    Services services_;
    bool hovered_ = false;
    bool pointerInside_ = false;
    HistoryRowMetaLine* meta_ = nullptr;
    QLabel* text_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QPushButton* retranscribe_ = nullptr;
    QVBoxLayout* layerSlot_ = nullptr;
    QVBoxLayout* blocks_ = nullptr;
    HistoryRowMetricsLine* metrics_ = nullptr;
    QHBoxLayout* persistentActions_ = nullptr;
    QWidget* hoverActions_ = nullptr;
    QToolButton* correction_ = nullptr;
    QToolButton* copy_ = nullptr;
    QToolButton* delete_ = nullptr;
    QPointer<QMessageBox> confirmation_;
};

} // namespace wf
