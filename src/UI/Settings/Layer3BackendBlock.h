#pragma once

#include "UI/Settings/Layer3SectionModel.h"

#include <QPointer>
#include <QString>
#include <map>
#include <optional>
#include <utility>
#include <vector>

class QToolButton;
class QVBoxLayout;
class QWidget;

namespace wf {

class BackendChoiceRow;
class Layer3Overlays;
class RemoteAPIFieldsBlock;

// The Layer-3 section's banners, its five backend rows with their model
// actions and help buttons, and the remote fields under "Externe API". Lays
// its widgets into the section's column and rebuilds the banners and rows
// from the model. GUI thread.
class Layer3BackendBlock {
public:
    Layer3BackendBlock(Layer3SectionModel& model, Layer3Overlays& overlays, QWidget* section,
                       QVBoxLayout* column);
    ~Layer3BackendBlock();
    Layer3BackendBlock(const Layer3BackendBlock&) = delete;
    Layer3BackendBlock& operator=(const Layer3BackendBlock&) = delete;

    void rebuildBanners();
    void rebuildRows();
    // The endpoint field shows the stored endpoint (unless it already does).
    void syncEndpointText();

    BackendChoiceRow* row(SmoothingBackendChoice choice) const;
    QToolButton* actionIcon(Layer3SectionModel::LocalModel model, const QString& symbol) const;
    QToolButton* infoButton(SmoothingBackendChoice choice) const;
    QWidget* banners() const { return banners_; }
    RemoteAPIFieldsBlock* remoteFields() const { return remote_; }

private:
    QWidget* trailing(SmoothingBackendChoice choice, QWidget* parent);
    QWidget* actionIcons(Layer3SectionModel::LocalModel model, QWidget* parent);

    Layer3SectionModel& model_;
    Layer3Overlays& overlays_;
    QWidget* section_;
    QWidget* banners_ = nullptr;
    // The rows above the remote fields and those below them; the fields
    // between them stay where they are while the rows are built anew.
    QVBoxLayout* rowsHost_ = nullptr;
    QWidget* rowsAbove_ = nullptr;
    QWidget* rowsBelow_ = nullptr;
    RemoteAPIFieldsBlock* remote_ = nullptr;
    QWidget* remoteHolder_ = nullptr;
    // What the rows were last built from: an unchanged state keeps them.
    struct RowsState {
        std::vector<Layer3SectionModel::BackendRow> rows;
        std::optional<Layer3SectionModel::ActionIcons> qwen;
        std::optional<Layer3SectionModel::ActionIcons> gemma4;
        bool operator==(const RowsState&) const = default;
    };
    std::optional<RowsState> builtRows_;
    std::optional<std::vector<Layer3SectionModel::ShownBanner>> builtBanners_;
    std::map<SmoothingBackendChoice, QPointer<BackendChoiceRow>> rowWidgets_;
    std::map<std::pair<Layer3SectionModel::LocalModel, QString>, QPointer<QToolButton>> icons_;
    std::map<SmoothingBackendChoice, QPointer<QToolButton>> infoButtons_;
};

} // namespace wf
