#pragma once

#include "UI/Menu/QuickSettingsModel.h"
#include "UI/Menu/TrayPanelView.h"

#include <QToolButton>
#include <QWidget>
#include <memory>

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;

namespace wf {

class AppSceneModel;

// A borderless button showing the current choice and a chevron that opens
// its menu on a click, Space or Return.
class EngineMenuButton final : public QToolButton {
    Q_OBJECT

public:
    explicit EngineMenuButton(QWidget* parent = nullptr);
    void setCurrentText(const QString& text);
    QString currentText() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* text_;
};

// The quick settings block of the tray panel, 340 px wide: speech engine and
// Layer-3 menus, hotkey mode, tone and the quick add to the lexicon. A thin
// view over `QuickSettingsModel`; redrawn on every change. GUI thread.
class QuickSettingsView final : public QWidget {
    Q_OBJECT

public:
    explicit QuickSettingsView(std::unique_ptr<QuickSettingsModel> model, QWidget* parent = nullptr);

    // The tray panel's slot filler: builds the block over a model the scene
    // model makes and keeps its readiness facts and Layer-3 health in step
    // with the scene model.
    static TrayPanelView::QuickSettingsFactory factory(AppSceneModel& scene);

    QuickSettingsModel& model() { return model_; }
    EngineMenuButton* sttButton() const { return sttButton_; }
    EngineMenuButton* llmButton() const { return llmButton_; }
    QMenu* sttMenu() const { return sttMenu_; }
    QMenu* llmMenu() const { return llmMenu_; }
    QButtonGroup* hotkeyModeGroup() const { return modeGroup_; }
    QButtonGroup* toneGroup() const { return toneGroup_; }
    QLabel* toneHeader() const { return toneHeader_; }
    QLabel* toneReason() const { return toneReason_; }
    QLabel* libraryTarget() const { return target_; }
    QComboBox* libraryPicker() const { return picker_; }
    QLineEdit* termField() const { return term_; }
    QPushButton* addButton() const { return add_; }

    // Re-reads the model (also called on every model change).
    void follow();

private:
    void fillMenus();

    std::unique_ptr<QuickSettingsModel> ownModel_;
    QuickSettingsModel& model_;
    EngineMenuButton* sttButton_ = nullptr;
    EngineMenuButton* llmButton_ = nullptr;
    QMenu* sttMenu_ = nullptr;
    QMenu* llmMenu_ = nullptr;
    QButtonGroup* modeGroup_ = nullptr;
    QButtonGroup* toneGroup_ = nullptr;
    QLabel* toneHeader_ = nullptr;
    QLabel* toneReason_ = nullptr;
    QLabel* target_ = nullptr;
    QComboBox* picker_ = nullptr;
    QLineEdit* term_ = nullptr;
    QPushButton* add_ = nullptr;
};

} // namespace wf
