#pragma once

#include "UI/Settings/SettingsPorts.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QPropertyAnimation;
class QScrollArea;
class QVBoxLayout;

namespace wf {

class AppSettings;
class EgressAPIServer;
class EgressEventHub;
class EgressTokenStore;
class FileManagerRevealing;
class HotkeyLiveState;
class KeychainStore;
class LLMModelDownloadController;
class LlamaServerMemoryProbe;
class ModelInventoryStore;
class STTHealthMonitor;
class STTModelDownloadController;
class SettingsScrollTarget;
class SmoothingHealthMonitor;
enum class LocalSTTEngine;

// What the settings page hands its sections. Pointers may be null where an
// object is not part of the build; a section then shows without it.
struct SettingsPageContext {
    AppSettings* appSettings = nullptr;
    HotkeyLiveState* hotkeyLiveState = nullptr;
    std::shared_ptr<KeychainStore> keychain;
    SettingsScrollTarget* scrollTarget = nullptr;
    ModelInventoryStore* modelInventoryStore = nullptr;
    std::function<void(LocalSTTEngine)> engineSwapper;
    LLMModelDownloadController* llmModelDownload = nullptr;    // the Qwen model's
    LLMModelDownloadController* gemma4ModelDownload = nullptr; // the Gemma 4 model's
    STTModelDownloadController* sttModelDownload = nullptr;
    SmoothingHealthMonitor* smoothingHealth = nullptr;
    STTHealthMonitor* sttHealth = nullptr;
    LlamaServerMemoryProbe* llamaServerMemoryProbe = nullptr;
    EgressTokenStore* egressTokenStore = nullptr;
    EgressEventHub* egressEventHub = nullptr;
    EgressAPIServer* egressAPIServer = nullptr;
    // Called with true when the hotkey recorder starts and false when it ends.
    std::function<void(bool)> onRecorderActiveChange;

    // The app section: the update controller (none: the card shows its
    // defaults and its controls stay disabled), the autostart entry's folder
    // and executable, the restart.
    SettingsUpdatePort* updates = nullptr;
    QString autostartFolder;
    QString executable;
    std::function<void()> relaunch;
    // The debug-log section: the log folder it names, the export and where
    // its archive is shown.
    QString logFolder;
    DiagnosticsExportPort diagnosticsExport;
    // The speech sections: the "models" folder the voice-activity model lies
    // in, and who is told when the speech analyser's asset was installed.
    QString modelsDir;
    std::function<void()> speechAssetInstalled;
    std::shared_ptr<FileManagerRevealing> reveal;
};

// Builds the content of one section from the page's context.
using SettingsSectionFactory = std::function<QWidget*(const SettingsPageContext& context, QWidget* parent)>;

// One section of the page: its header, its scroll anchor (empty: none) and
// what builds its content (empty: the section stays an empty placeholder).
struct SettingsSectionRow {
    QString header;
    QString anchor;
    SettingsSectionFactory factory;
};

// The page's eleven sections in their order.
std::vector<SettingsSectionRow> settingsSectionTable();

// The settings page: one scrolling column of the sections of a table, each
// under its header. Scrolls to a section when the scroll target asks for its
// anchor (eased over 250 ms), then clears the target on the next turn of the
// event loop; a request pending when the page is built is acted on once, when
// the page is first shown. GUI thread only.
class SettingsPageView : public QWidget {
    Q_OBJECT

public:
    explicit SettingsPageView(SettingsPageContext context, QWidget* parent = nullptr,
                              std::vector<SettingsSectionRow> table = settingsSectionTable());
    ~SettingsPageView() override;

    static constexpr int scrollMilliseconds = 250;

    QScrollArea* scrollArea() const { return scrollArea_; }
    QList<QLabel*> headers() const { return headers_; }
    // The frame holding the section of `anchor`; null for an unknown anchor.
    QWidget* sectionFrame(const QString& anchor) const;
    QWidget* sectionContent(int index) const { return contents_.value(index); }
    QPropertyAnimation* scrollAnimation() const { return animation_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void followTarget();
    void scrollTo(const QString& anchor);

    SettingsPageContext context_;
    std::vector<SettingsSectionRow> table_;
    QScrollArea* scrollArea_ = nullptr;
    QList<QLabel*> headers_;
    QList<QWidget*> frames_;
    QList<QWidget*> contents_;
    QPropertyAnimation* animation_ = nullptr;
    bool shownOnce_ = false;
};

} // namespace wf
