#pragma once

#include "UI/Components/RemoteAPIFieldsTexts.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <chrono>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace wf {

class BorderedSecureField;
class BorderedTextField;

// The one editor of a remote backend's endpoint, model and API key, with a
// connection test. The endpoint and model texts belong to the caller (it
// hears of every edit through the two signals and may set them); the key
// being typed, the stored-key state and the test belong to the controller.
// Every edit of endpoint or model clears a shown test result.
class RemoteAPIFieldsBlock : public QWidget {
    Q_OBJECT

public:
    // `footer` (may be null) is reparented and shown last.
    RemoteAPIFieldsBlock(RemoteAPIBackendController& controller, RemoteAPIFieldsConfig config,
                         const QString& endpointText, const QString& modelText, QWidget* footer = nullptr,
                         QWidget* parent = nullptr);
    ~RemoteAPIFieldsBlock() override;

    BorderedTextField* endpointField() const { return endpoint_; }
    BorderedTextField* modelField() const { return model_; }
    BorderedSecureField* keyField() const { return key_; }
    QLabel* endpointWarningLabel() const { return warning_; }
    QWidget* endpointWarningRow() const { return warningRow_; }
    QWidget* storedKeyRow() const { return storedRow_; }
    QLabel* storedKeyMask() const { return storedMask_; }
    // "wird geprüft …" or why the keyring gave no answer, in the stored row.
    QLabel* storedKeyCheckLabel() const { return storedCheck_; }
    QLabel* keyNoteLabel() const { return keyNote_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* deleteButton() const { return delete_; }
    QPushButton* testButton() const { return test_; }
    QWidget* statusRow() const { return statusRow_; }
    QLabel* statusLabel() const { return status_; }
    // The delete confirmation while it is open.
    QMessageBox* deleteConfirmation() const { return confirmation_; }

    // How long typing in the endpoint field pauses before the warning under
    // it judges the text (leaving the field judges at once).
    static constexpr std::chrono::milliseconds warningPause{700};

Q_SIGNALS:
    void endpointCommitted(const QString& text);
    void modelChanged(const QString& text);

private:
    void refreshWarning();
    void refreshKeyState();
    void refreshTest();
    void refreshConfirmation();

    RemoteAPIBackendController& controller_;
    RemoteAPIFieldsConfig config_;
    BorderedTextField* endpoint_;
    BorderedTextField* model_;
    BorderedSecureField* key_;
    QWidget* warningRow_;
    QLabel* warning_;
    QWidget* storedRow_;
    QLabel* storedMask_;
    QLabel* storedCheck_;
    QLabel* keyNote_;
    QPushButton* save_;
    QPushButton* delete_;
    QPushButton* test_;
    QProgressBar* spinner_;
    QWidget* statusRow_;
    QLabel* statusSymbol_;
    QLabel* status_;
    QPointer<QMessageBox> confirmation_;
    QTimer* warningPause_ = nullptr;
};

} // namespace wf
