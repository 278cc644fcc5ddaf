#include "UI/History/HistoryPageView.h"

#include "UI/Components/SharedControlWidgets.h"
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

// The list of the start page.
class StartPageHistoryList : public QWidget {
public:
    StartPageHistoryList(HistoryPageModel& model, HistoryRow::Services rows, QWidget* parent)
        : QWidget(parent) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        auto* loading = makeLoadingLabel(this);
        auto* section =
            new HistorySection(model.list(), model.emptyHint(), model.rowPorts(), std::move(rows), this);
        column->addWidget(loading);
        column->addWidget(section);
        const auto follow = [model = &model, loading, section] {
            loading->setVisible(!model->isLoaded());
            section->setVisible(model->isLoaded());
        };
        connect(&model, &HistoryPageModel::loadedChanged, this, follow);
        follow();
    }

    ~StartPageHistoryList() override {
        // The list goes before a model the widget may own.
        qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    }
};

} // namespace

HistoryPageView::HistoryPageView(HistoryPageModel& model, HistoryRow::Services rows, QWidget* parent)
    : QScrollArea(parent)
    , model_(model) {
    setWidgetResizable(true);
    // No stop of its own: the focus moving through the rows scrolls the page.
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(this);
    // The page is as tall as its rows at the page's width. Its minimum hint
    // (every wrapped text at its narrowest) would otherwise set the height and
    // leave thousands of blank pixels below the last row.
    content->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    slots_ = new QVBoxLayout(content);
    slots_->setContentsMargins(24, 24, 24, 24);
    slots_->setSpacing(16);
    tiles_ = new HistoryStatTilesRow(model_, content);
    export_ = new HistoryExportPanel(*model_.exportPanel(), content);
    clear_ = new HistoryClearPanel(*model_.clearPanel(), content);
    section_ =
        new HistorySection(model_.list(), model_.emptyHint(), model_.rowPorts(), std::move(rows), content);
    loading_ = makeLoadingLabel(content);
    slots_->addWidget(loading_);
    writeWarning_ = new InlineNotice(InlineNotice::Style::banner, QString(), content);
    writeWarning_->setObjectName(QStringLiteral("historyWriteWarning"));
    slots_->addWidget(writeWarning_);
    slots_->addWidget(tiles_);
    slots_->addWidget(export_);
    slots_->addWidget(clear_);
    slots_->addWidget(section_);
    slots_->addStretch(1);
    setWidget(content);
    connect(&model_, &HistoryPageModel::entriesChanged, this, &HistoryPageView::followEntries);
    connect(&model_, &HistoryPageModel::loadedChanged, this, &HistoryPageView::followEntries);
    connect(&model_, &HistoryPageModel::writeWarningChanged, this, &HistoryPageView::followWriteWarning);
    followEntries();
    followWriteWarning();
}

HistoryPageView::~HistoryPageView() {
    // The views go before a model the page may own.
    delete takeWidget();
}

void HistoryPageView::followEntries() {
    const bool loaded = model_.isLoaded();
    const bool hasEntries = model_.hasEntries();
    loading_->setVisible(!loaded);
    section_->setVisible(loaded);
    tiles_->setVisible(hasEntries);
    export_->setVisible(hasEntries);
    clear_->setVisible(hasEntries);
}

void HistoryPageView::followWriteWarning() {
    const auto warning = model_.writeWarning();
    writeWarning_->label()->setText(warning.value_or(QString()));
    writeWarning_->setAccessibleName(warning.value_or(QString()));
    writeWarning_->setVisible(warning.has_value());
}

QWidget* makeStartPageHistoryList(HistoryPageModel& model, HistoryRow::Services rows, QWidget* parent) {
    return new StartPageHistoryList(model, std::move(rows), parent);
}

} // namespace wf
