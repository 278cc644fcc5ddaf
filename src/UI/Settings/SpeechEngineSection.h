#pragma once

#include "UI/Settings/SpeechEngineSectionModel.h"

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>
#include <map>

class QVBoxLayout;

namespace wf {

class BackendChoiceRow;
class RemoteAPIFieldsBlock;
class SpeechEngineBanners;

// The body of the "Speech-to-Text-Backend" section: the status banners, the
// engine rows (Parakeet, Whisper, the speech analyser where this system has
// one, the remote API) with their badges and model actions, the remote
// endpoint fields while the remote engine is chosen, and the disk space of
// the verified local models. Lays out and binds its model, which outlives
// it. GUI thread only.
class SpeechEngineSection : public QWidget {
    Q_OBJECT

public:
    using Choice = SpeechEngineSectionModel::Choice;

    explicit SpeechEngineSection(SpeechEngineSectionModel& model, QWidget* parent = nullptr);
    ~SpeechEngineSection() override;

    STTBackendController& controller() { return model_.controller(); }
    SpeechEngineSectionAppleAsset& appleAsset() { return model_.appleAsset(); }
    SpeechEngineBanners* banners() const { return banners_; }
    BackendChoiceRow* row(Choice choice) const;
    // A local engine's action icons ("folder", "trash" or "arrow.down.circle").
    QToolButton* actionIcon(LocalSTTEngine engine, const QString& symbol) const;
    QPushButton* appleInstallButton() const { return appleButton_; }
    QLabel* appleInstallError() const { return appleError_; }
    RemoteAPIFieldsBlock* remoteFields() const { return remote_; }
    QLabel* diskFooter() const { return footer_; }
    QMessageBox* deleteConfirmation() const { return confirmation_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void rebuildRows();
    QWidget* actionIcons(const SpeechEngineSectionModel::Row& row);
    QWidget* appleTrailing(const SpeechEngineSectionModel::Row& row);
    void syncEndpointText();
    void refreshConfirmation();

    SpeechEngineSectionModel& model_;
    SpeechEngineBanners* banners_;
    QVBoxLayout* rowsHost_;
    QWidget* rows_ = nullptr;
    std::map<Choice, QPointer<BackendChoiceRow>> rowWidgets_;
    std::map<std::pair<LocalSTTEngine, QString>, QPointer<QToolButton>> icons_;
    QPointer<QPushButton> appleButton_;
    QPointer<QLabel> appleError_;
    RemoteAPIFieldsBlock* remote_;
    QLabel* footer_;
    QPointer<QMessageBox> confirmation_;
};

} // namespace wf
