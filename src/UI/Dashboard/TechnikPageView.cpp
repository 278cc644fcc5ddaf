#include "UI/Dashboard/TechnikPageView.h"

#include "Diagnostics/SQLiteInfo.h"
#include "Diagnostics/SystemInfo.h"
#include "History/HistoryStore.h"
#include "Layer3/LlamaServerMemoryProbe.h"
#include "Models/LLMModelDownloadController.h"
#include "Models/ModelInventoryStore.h"
#include "Settings/AppSettings.h"
#include "UI/Components/ModelRowWidgets.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SharedControls.h"
#include "UI/Dashboard/DashboardCardPainting.h"
#include "UI/Dashboard/TechnikPageTexts.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

namespace wf {

namespace {

using namespace TechnikPageTexts;

// A note as drawn: `code` spans in a fixed font, the rest as plain text.
QString noteMarkup(const QString& note) {
    const QStringList parts = note.split(QLatin1Char('`'));
    QString html;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString text = parts[i].toHtmlEscaped();
        html += i % 2 == 1 ? QStringLiteral("<code>") + text + QStringLiteral("</code>") : text;
    }
    return html;
}

QLabel* noteLabel(const QString& note, QWidget* parent) {
    QLabel* label = DashboardCardPainting::wrapping(noteMarkup(note), parent, 0.85);
    label->setTextFormat(Qt::RichText);
    label->setAccessibleName(QString(note).remove(QLatin1Char('`')));
    return label;
}

// A section's body: labels on the left, values on the right, and widgets
// across both columns.
class SectionGrid {
public:
    explicit SectionGrid(QWidget* body)
        : body_(body)
        , grid_(new QGridLayout(body)) {
        grid_->setContentsMargins(0, 0, 0, 0);
        grid_->setHorizontalSpacing(16);
        grid_->setVerticalSpacing(6);
        grid_->setColumnStretch(1, 1);
    }

    void addRow(const QString& label, QWidget* value) {
        const int row = grid_->rowCount();
        grid_->addWidget(new QLabel(label, body_), row, 0, Qt::AlignLeft | Qt::AlignVCenter);
        grid_->addWidget(value, row, 1, Qt::AlignRight | Qt::AlignVCenter);
    }
    void addRows(const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            auto* value = new QLabel(row.value, body_);
            value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            addRow(row.label, value);
        }
    }
    void addWide(QWidget* widget) { grid_->addWidget(widget, grid_->rowCount(), 0, 1, 2); }
    void addModelRows(const std::vector<ModelRow>& rows) {
        for (const ModelRow& row : rows) {
            addWide(new ModelKennzahlenRow(row.displayName, row.isActive, row.installedStatus, row.metrics,
                                           body_));
        }
    }
    void addNote(const QString& note) { addWide(noteLabel(note, body_)); }

private:
    QWidget* body_;
    QGridLayout* grid_;
};

bool isInstalled(const LLMModelDownloadController* controller) {
    return controller && controller->state().kind == LLMModelDownloadState::Kind::installed;
}

} // namespace

TechnikPageView::TechnikPageView(Inputs inputs, QWidget* parent)
    : QScrollArea(parent)
    , in_(std::move(inputs)) {
    Q_ASSERT(in_.appSettings);
    if (!in_.processMemory) {
        in_.processMemory = &SystemInfo::processMemoryBytes;
    }
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24 + 15, 24);
    column->setSpacing(16);
    column->setAlignment(Qt::AlignTop);
    const QStringList titles = sectionTitles();
    for (int i = 0; i < sectionCount; ++i) {
        auto* box = new QGroupBox(titles[i], content);
        auto* boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(12, 8, 12, 12);
        sections_.push_back(box);
        column->addWidget(box);
    }
    setWidget(content);

    memoryTick_.setInterval(2000);
    sqliteTick_.setInterval(5000);
    connect(&memoryTick_, &QTimer::timeout, this, [this] { redraw(memory); });
    connect(&sqliteTick_, &QTimer::timeout, this, [this] { redraw(sqlite); });

    connect(in_.appSettings, &AppSettings::sttChanged, this, [this] {
        redraw(engine);
        redraw(engineFigures);
    });
    connect(in_.appSettings, &AppSettings::layer3Changed, this, [this] { redraw(layer3); });
    if (in_.historyStore) {
        connect(in_.historyStore, &HistoryStore::entriesChanged, this, [this] {
            redraw(lastDictation);
            redraw(layer2);
            // The file sizes are read again when the page is shown.
            if (isVisible()) {
                redraw(sqlite);
            }
            redraw(layer3);
        });
    }
    if (in_.modelInventoryStore) {
        connect(in_.modelInventoryStore, &ModelInventoryStore::inventoryChanged, this,
                [this] { redraw(engineFigures); });
    }
    for (LLMModelDownloadController* download : {in_.llmModelDownload, in_.gemma4ModelDownload}) {
        if (download) {
            connect(download, &LLMModelDownloadController::stateChanged, this, [this] { redraw(layer3); });
        }
    }
    if (in_.llamaServerMemoryProbe) {
        connect(in_.llamaServerMemoryProbe, &LlamaServerMemoryProbe::changed, this,
                [this] { redraw(memory); });
    }
    redrawAll();
}

void TechnikPageView::redrawAll() {
    for (int i = 0; i < sectionCount; ++i) {
        redraw(static_cast<Section>(i));
    }
}

void TechnikPageView::redraw(Section which) {
    QGroupBox* box = sections_[which];
    auto* boxLayout = static_cast<QVBoxLayout*>(box->layout());
    if (QLayoutItem* old = boxLayout->takeAt(0)) {
        delete old->widget();
        delete old;
    }
    QWidget* body = build(which, box);
    boxLayout->addWidget(body);
    // Shown at once, so that the layout counts it before the next paint.
    body->show();
}

QWidget* TechnikPageView::build(Section which, QWidget* parent) const {
    auto* body = new QWidget(parent);
    SectionGrid form(body);
    const STTBackendConfig& backend = in_.appSettings->stt().backend;
    const auto& entries =
        in_.historyStore ? in_.historyStore->entries() : std::vector<std::shared_ptr<HistoryEntry>>{};
    const HistoryEntryFields* newest =
        entries.empty() || !entries.front() ? nullptr : &entries.front()->stored();
    switch (which) {
    case engine: {
        const EngineStatusTexts::Badge badge = modeBadge(backend.mode);
        auto* modeRow = new QWidget(body);
        auto* modeLayout = new QHBoxLayout(modeRow);
        modeLayout->setContentsMargins(0, 0, 0, 0);
        modeLayout->addStretch();
        modeLayout->addWidget(new EngineBadge(badge.label, badge.color, modeRow));
        form.addRow(QStringLiteral("Modus"), modeRow);
        form.addRows(sttRows(backend));
        break;
    }
    case engineFigures:
        form.addModelRows(sttModelRows(backend, in_.modelInventoryStore ? in_.modelInventoryStore->inventory()
                                                                        : ModelInventory::empty()));
        form.addNote(sttModelsNote());
        break;
    case lastDictation:
        if (newest) {
            form.addRows(lastDictationRows(*newest));
        } else {
            form.addNote(emptyHistoryText());
        }
        break;
    case layer2:
        form.addRows(layer2Rows(stageCounts(entries)));
        form.addNote(layer2Note(entries.size()));
        break;
    case memory:
        form.addRows(memoryRows(in_.processMemory(), in_.llamaServerMemoryProbe
                                                         ? in_.llamaServerMemoryProbe->helperResidentBytes()
                                                         : std::nullopt));
        form.addNote(memoryNote());
        break;
    case sqlite: {
        const QString path = in_.historyStorePath;
        const SQLiteInfo::Snapshot sizes =
            path.isEmpty() ? SQLiteInfo::Snapshot{} : SQLiteInfo::snapshot(path);
        const QFileInfo file(path);
        form.addRows(sqliteRows(path.isEmpty() ? QStringLiteral("history.store") : file.fileName(), sizes,
                                entries.size()));
        form.addNote(sqliteNote(displayFolder(file.absolutePath(), QDir::homePath())));
        break;
    }
    case layer3: {
        const SmoothingBackendChoice choice = in_.appSettings->layer3().smoothingBackendChoice;
        form.addRows(layer3SettingRows(choice, newest));
        form.addModelRows(
            layer3Rows(choice, isInstalled(in_.llmModelDownload), isInstalled(in_.gemma4ModelDownload)));
        form.addNote(layer3Note());
        break;
    }
    case sectionCount:
        break;
    }
    return body;
}

QStringList TechnikPageView::sectionTexts(Section which) const {
    QStringList texts;
    for (const QLabel* label : sections_[which]->findChildren<QLabel*>()) {
        if (label->isHidden() || label->text().isEmpty()) {
            continue;
        }
        texts << (label->textFormat() == Qt::RichText ? label->accessibleName() : label->text());
    }
    return texts;
}

void TechnikPageView::showEvent(QShowEvent* event) {
    redraw(memory);
    redraw(sqlite);
    memoryTick_.start();
    sqliteTick_.start();
    if (in_.llamaServerMemoryProbe) {
        in_.llamaServerMemoryProbe->setWatching(this, true);
    }
    QScrollArea::showEvent(event);
}

void TechnikPageView::hideEvent(QHideEvent* event) {
    memoryTick_.stop();
    sqliteTick_.stop();
    if (in_.llamaServerMemoryProbe) {
        in_.llamaServerMemoryProbe->setWatching(this, false);
    }
    QScrollArea::hideEvent(event);
}

} // namespace wf
