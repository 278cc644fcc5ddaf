#pragma once

#include "UI/Settings/EgressAPISectionModel.h"
#include "UI/Settings/PortConflictSheet.h"

#include <QMessageBox>
#include <QPointer>
#include <QSpinBox>
#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace wf {

class InfoButton;
class OptionRow;
class SettingsBannerShell;

// The port field: whole numbers 1024–65535 without grouping. Text out of
// range may be typed but is never committed (the field goes back to the
// stored port).
class EgressPortField : public QSpinBox {
    Q_OBJECT

public:
    explicit EgressPortField(QWidget* parent = nullptr);

protected:
    QValidator::State validate(QString& input, int& pos) const override;
};

// The "Externe API" section: switch, port (with the port-conflict sheet),
// access and authentication modes (the unsafe LAN choices ask first), the
// token, and while the API is on the live status card and the example
// request. Lays out and binds its model, which outlives it. GUI thread only.
class EgressAPISectionView : public QWidget {
    Q_OBJECT

public:
    explicit EgressAPISectionView(EgressAPISectionModel& model, QWidget* parent = nullptr);
    ~EgressAPISectionView() override;

    QCheckBox* enabledSwitch() const { return enabled_; }
    EgressPortField* portField() const { return port_; }
    QToolButton* diagnoseButton() const { return diagnose_; }
    OptionRow* accessRow(EgressAccessMode mode) const;
    OptionRow* authRow(EgressAuthenticationMode mode) const;
    QPushButton* showTokenButton() const { return showToken_; }
    QPushButton* copyTokenButton() const { return copyToken_; }
    QPushButton* regenerateButton() const { return regenerate_; }
    QLabel* tokenLabel() const { return token_; }
    QLabel* copyConfirmation() const { return copied_; }
    QLabel* lastErrorLabel() const { return lastError_; }
    SettingsBannerShell* statusCard() const { return card_; }
    QLabel* statusHeadline() const { return headline_; }
    QLabel* statusDetails() const { return details_; }
    QLabel* selfTestLabel() const { return selfTest_; }
    QLabel* exampleLabel() const { return example_; }
    QToolButton* copyExampleButton() const { return copyExample_; }
    // The open confirmation (local network, anonymous access), if any.
    QMessageBox* confirmation() const { return confirmation_; }
    PortConflictSheet* portSheet() const { return sheet_; }
    EgressHealthProbe& probe() const { return model_.probe(); }

    void copyExampleWithToken();

protected:
    // The self-probe runs only while the section is on screen.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildTokenBlock(QVBoxLayout* column);
    void buildStatusBlock(QVBoxLayout* column);
    void askFirst(std::optional<EgressAPISectionModel::Question> question);
    void copyToken();
    void openPortSheet();
    void refresh();
    void refreshStatus();

    EgressAPISectionModel& model_;

    QCheckBox* enabled_;
    EgressPortField* port_;
    QToolButton* diagnose_;
    QList<OptionRow*> accessRows_;
    QList<OptionRow*> authRows_;
    QWidget* tokenBlock_ = nullptr;
    QPushButton* showToken_ = nullptr;
    QPushButton* copyToken_ = nullptr;
    QPushButton* regenerate_ = nullptr;
    QLabel* token_ = nullptr;
    QLabel* tokenHidden_ = nullptr;
    QLabel* copied_ = nullptr;
    QWidget* statusBlock_ = nullptr;
    QVBoxLayout* cardSlot_ = nullptr;
    SettingsBannerShell* card_ = nullptr;
    QWidget* cardContent_ = nullptr;
    QString cardKey_;
    QLabel* headline_ = nullptr;
    QLabel* details_ = nullptr;
    QWidget* selfTestRow_ = nullptr;
    QLabel* selfTest_ = nullptr;
    QLabel* example_ = nullptr;
    QToolButton* copyExample_ = nullptr;
    QLabel* exampleNote_ = nullptr;
    QLabel* lastError_;
    QPointer<QMessageBox> confirmation_;
    QPointer<PortConflictSheet> sheet_;
};

} // namespace wf
