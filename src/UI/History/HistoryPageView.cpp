#include "UI/History/HistoryPageView.h"

#include "UI/Components/SharedControls.h"
#include "UI/History/HistoryPanels.h"
#include "UI/History/HistoryRowParts.h"
#include "UI/History/HistorySection.h"
#include "UI/History/HistoryStatTiles.h"

#include <QLabel>
#include <QVBoxLayout>

namespace wf {

namespace {

// What a history view shows until the store has read its records.
QLabel* makeLoadingLabel(QWidget* parent) {
    return makeHistoryLabel(QStringLiteral("lädt …"), ControlColors::secondary, 0.9, false, parent);
}

// The list of the start page, owning its model.
class StartPageHistoryList : public QWidget {
public:
    StartPageHistoryList(std::unique_ptr<HistoryPageModel> model, HistoryRow::Services rows, QWidget* parent)
        : QWidget(parent)
        , model_(std::move(model)) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        auto* loading = makeLoadingLabel(this);
        auto* section = new HistorySection(model_->list(), model_->emptyHint(), model_->rowPorts(),
                                           std::move(rows), this);
        column->addWidget(loading);
        column->addWidget(section);
        const auto follow = [model = model_.get(), loading, section] {
            loading->setVisible(!model->isLoaded());
            section->setVisible(model->isLoaded());
        };
        connect(model_.get(), &HistoryPageModel::loadedChanged, this, follow);
        follow();
    }

    ~StartPageHistoryList() override {
        // The list goes before the model it holds a reference to.
        qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    }

private:
    std::unique_ptr<HistoryPageModel> model_;
};

} // namespace

HistoryPageView::HistoryPageView(HistoryViewServices services, HistoryRow::Services rows, QWidget* parent)
    : QScrollArea(parent) {
    setWidgetResizable(true);
    // No stop of its own: the focus moving through the rows scrolls the page.
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    if (!services.picker) {
        services.picker = std::make_shared<DialogExportFilePicker>(this);
    }
    model_ = std::make_unique<HistoryPageModel>(std::move(services));
    auto* content = new QWidget(this);
    // The page is as tall as its rows at the page's width. Its minimum hint
    // (every wrapped text at its narrowest) would otherwise set the height and
    // leave thousands of blank pixels below the last row.
    content->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    slots_ = new QVBoxLayout(content);
    slots_->setContentsMargins(24, 24, 24, 24);
    slots_->setSpacing(16);
    tiles_ = new HistoryStatTilesRow(*model_, content);
    export_ = new HistoryExportPanel(*model_->exportPanel(), content);
    clear_ = new HistoryClearPanel(*model_->clearPanel(), content);
    section_ =
        new HistorySection(model_->list(), model_->emptyHint(), model_->rowPorts(), std::move(rows), content);
    loading_ = makeLoadingLabel(content);
    slots_->addWidget(loading_);
    slots_->addWidget(tiles_);
    slots_->addWidget(export_);
    slots_->addWidget(clear_);
    slots_->addWidget(section_);
    slots_->addStretch(1);
    setWidget(content);
    connect(model_.get(), &HistoryPageModel::entriesChanged, this, &HistoryPageView::followEntries);
    connect(model_.get(), &HistoryPageModel::loadedChanged, this, &HistoryPageView::followEntries);
    followEntries();
}

HistoryPageView::~HistoryPageView() {
    // The views go before the models they hold references to.
    delete takeWidget();
}

void HistoryPageView::followEntries() {
    const bool loaded = model_->isLoaded();
    const bool hasEntries = model_->hasEntries();
    loading_->setVisible(!loaded);
    section_->setVisible(loaded);
    tiles_->setVisible(hasEntries);
    export_->setVisible(hasEntries);
    clear_->setVisible(hasEntries);
}

QWidget* makeStartPageHistoryList(const HistoryViewServices& services, std::function<void()> onShowAllHistory,
                                  HistoryRow::Services rows, QWidget* parent) {
    return new StartPageHistoryList(std::make_unique<HistoryPageModel>(services, std::move(onShowAllHistory)),
                                    std::move(rows), parent);
}

} // namespace wf
