#pragma once

#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <vector>

class QGroupBox;

namespace wf {

class AppSettings;
class HistoryStore;
class LLMModelDownloadController;
class LlamaServerMemoryProbe;
class ModelInventoryStore;

// The main window's "Technikinfo" page: a read-only form of seven sections
// (speech engine, its model figures, the last dictation, the Layer-2
// counters, memory, the history database, Layer 3). Redrawn when an observed
// object changes; the memory section every 2 s and the database section every
// 5 s while the page is shown. GUI thread only.
class TechnikPageView final : public QScrollArea {
    Q_OBJECT

public:
    // `appSettings` is required; every other object may be null (its values
    // then read as missing or zero). All given objects must outlive the page.
    struct Inputs {
        AppSettings* appSettings = nullptr;
        HistoryStore* historyStore = nullptr;
        ModelInventoryStore* modelInventoryStore = nullptr;
        LLMModelDownloadController* llmModelDownload = nullptr;    // the Qwen model's
        LLMModelDownloadController* gemma4ModelDownload = nullptr; // the Gemma 4 model's
        LlamaServerMemoryProbe* llamaServerMemoryProbe = nullptr;
        // The history database file; empty: every size reads 0.
        QString historyStorePath;
        // The app's footprint; unset: the process's own.
        std::function<std::int64_t()> processMemory;
    };

    enum Section { engine, engineFigures, lastDictation, layer2, memory, sqlite, layer3, sectionCount };

    explicit TechnikPageView(Inputs inputs, QWidget* parent = nullptr);

    QGroupBox* section(Section which) const { return sections_[which]; }
    // The texts of a section's labels, top to bottom (for tests and reading out).
    QStringList sectionTexts(Section which) const;
    bool isMemoryTicking() const { return memoryTick_.isActive(); }
    bool isSQLiteTicking() const { return sqliteTick_.isActive(); }

    // Draws a section anew from the current values.
    void redraw(Section which);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* build(Section which, QWidget* parent) const;
    void redrawAll();

    Inputs in_;
    std::vector<QGroupBox*> sections_;
    QTimer memoryTick_;
    QTimer sqliteTick_;
};

} // namespace wf
