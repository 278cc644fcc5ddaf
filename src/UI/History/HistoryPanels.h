#pragma once

#include "UI/Components/Palette.h"
#include "UI/History/HistoryClearPanelModel.h"
#include "UI/History/HistoryExportPanelModel.h"

#include <QFrame>
#include <QMessageBox>
#include <QPointer>
#include <functional>
#include <utility>
#include <vector>

class QDateEdit;
class QLabel;
class QPushButton;
class QToolButton;

namespace wf {

// The desktop's save dialog, parented to `parent`. It opens in the folder
// the user last saved into, at first in the suggested path's folder (made
// when missing), never in the process's working folder.
class DialogExportFilePicker final : public HistoryExportFilePicker {
public:
    explicit DialogExportFilePicker(QWidget* parent);
    std::optional<QString> chooseSaveFile(const QString& title, const QString& suggestedPath) override;

    // The file the next dialog starts at for `suggestedPath`.
    QString startPath(const QString& suggestedPath) const;

private:
    QPointer<QWidget> parent_;
    QString lastFolder_;
};

// A rounded panel with a title row that opens and closes its content.
class HistoryDisclosurePanel : public QFrame {
    Q_OBJECT

public:
    HistoryDisclosurePanel(const QString& symbol, const PaletteColor& symbolColor, const QString& title,
                           QWidget* parent = nullptr);
    QToolButton* toggle() const { return toggle_; }
    QLabel* trailingLabel() const { return trailing_; }
    QWidget* content() const { return content_; }
    bool isExpanded() const;
    void setExpanded(bool expanded);

Q_SIGNALS:
    void expandedChanged(bool expanded);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QToolButton* toggle_;
    QLabel* trailing_;
    QWidget* content_;
};

// "Export": range, format, privacy, preview, and the save dialogue.
class HistoryExportPanel : public HistoryDisclosurePanel {
    Q_OBJECT

public:
    HistoryExportPanel(HistoryExportPanelModel& model, QWidget* parent = nullptr);
    HistoryExportPanelModel& model() const { return model_; }
    QDateEdit* fromEdit() const { return from_; }
    QDateEdit* toEdit() const { return to_; }
    QPushButton* saveButton() const { return save_; }
    QList<QPushButton*> formatButtons() const { return formats_; }
    // "Heute", "7 Tage", "30 Tage", "Alles".
    QList<QPushButton*> quickRangeButtons() const {
        QList<QPushButton*> buttons;
        for (const auto& choice : quickRanges_) {
            buttons << choice.first;
        }
        return buttons;
    }
    QList<QPushButton*> privacyButtons() const { return privacies_; }
    QLabel* previewLabel() const { return preview_; }
    QWidget* privacyBanner() const { return banner_; }
    QMessageBox* confirmation() const { return confirmation_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void confirm();

    HistoryExportPanelModel& model_;
    QDateEdit* from_;
    QDateEdit* to_;
    std::vector<std::pair<QPushButton*, HistoryExportPanelModel::QuickRange>> quickRanges_;
    QList<QPushButton*> formats_;
    QList<QPushButton*> privacies_;
    QLabel* fixedNote_;
    QLabel* preview_;
    QWidget* banner_;
    QPushButton* save_;
    QPointer<QMessageBox> confirmation_;
    bool syncing_ = false;
};

// "Verlauf löschen": a range, its preview and a confirmed deletion.
class HistoryClearPanel : public HistoryDisclosurePanel {
    Q_OBJECT

public:
    HistoryClearPanel(HistoryClearPanelModel& model, QWidget* parent = nullptr);
    HistoryClearPanelModel& model() const { return model_; }
    QList<QPushButton*> quickButtons() const { return quick_; }
    QDateEdit* dateEdit() const { return date_; }
    QPushButton* resetButton() const { return reset_; }
    QPushButton* deleteButton() const { return delete_; }
    QLabel* previewLabel() const { return preview_; }
    QMessageBox* confirmation() const { return confirmation_; }
    void requestDelete();

private:
    void refresh();
    void contentShown();

    HistoryClearPanelModel& model_;
    QList<QPushButton*> quick_;
    QDateEdit* date_;
    QPushButton* reset_;
    QLabel* preview_;
    QPushButton* delete_;
    QPointer<QMessageBox> confirmation_;
    bool syncing_ = false;
};

} // namespace wf
