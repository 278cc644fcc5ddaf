#pragma once

#include "History/HistoryEntry.h"
#include "History/HistoryRowLayerStrings.h"
#include "History/SmoothingVariant.h"
#include "UI/History/HistoryRowModel.h"

#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace wf {

class UserDefaults;

// The two view settings every opened history row shares, kept in the user
// defaults: the change-marking switch and the marker that the shadow block's
// explanation has opened once. One per process, made by the root; rows
// follow `markChangesChanged`. GUI thread.
class HistoryLayerViewSettings : public QObject {
    Q_OBJECT

public:
    static inline const QString markChangesKey = QStringLiteral("history.layerDiff.enabled");
    static inline const QString shadowOnboardingKey = QStringLiteral("shadow.layer3.onboardingShown");

    explicit HistoryLayerViewSettings(UserDefaults& defaults, QObject* parent = nullptr);

    bool markChanges() const;
    void setMarkChanges(bool on);
    // True exactly once per user: the first shadow block ever shown opens its
    // explanation by itself.
    bool takeShadowOnboarding();

Q_SIGNALS:
    void markChangesChanged(bool on);

private:
    UserDefaults& defaults_;
};

// What the opened body of a history row shows of one record: the fallback
// banner, the shadow Layer-3 result or its status line, and the stacked
// layer texts with the change-marking switch. The switch and the shadow
// explanation marker are user defaults shared by every row. Recomputed from
// the record on every call; GUI thread (the records are the store's).
class HistoryLayerStackModel {
public:
    enum class Shadow { none, block, pending, notComputed };

    HistoryLayerStackModel(std::shared_ptr<HistoryEntry> entry, HistoryLayerViewSettings& settings);

    const std::shared_ptr<HistoryEntry>& entry() const { return entry_; }

    // The switches every row shares.
    HistoryLayerViewSettings& settings() const { return settings_; }
    bool markChanges() const { return settings_.markChanges(); }
    void toggleMarkChanges() { settings_.setMarkChanges(!markChanges()); }
    // The highlighter button's help text and accessible value.
    QString markToggleHelp() const;
    QString markToggleValue() const;

    bool showsSkipBanner() const;
    QString skipBannerTitle() const;
    QString skipBannerDetail() const;

    Shadow shadow() const;
    // "Schatten-Output (<backend>)".
    QString shadowTitle() const;
    QString shadowText() const;
    StyledText shadowBody() const;
    // "412 ms"; none without a positive Layer-3 time.
    std::optional<QString> shadowLatency() const;
    // The deviation line, only for a ratio above 15 %.
    std::optional<QString> shadowDeviation() const;
    // The status line under "Layer 3 übersprungen — Diktat zu kurz".
    QString shadowStatus() const;
    StyledText layers() const;
    QString layersPlain() const;

    // The stored comparison variants, in the order of their labels.
    std::vector<SmoothingVariant> comparisons() const;
    // The recording device block: a device name or a positive sample rate
    // (the default-device flag alone shows nothing).
    bool showsDeviceBlock() const;
    HistoryRowDeviceData device() const { return HistoryRowDeviceData::of(*entry_); }
    // Opens the shadow block's explanation once per user; true only the
    // first time any shadow block is shown.
    bool takeShadowOnboarding() { return settings_.takeShadowOnboarding(); }

    // The explanations behind the shadow block's and the marking's info buttons.
    static QString shadowExplanation();
    static QString markExplanation();

private:
    std::shared_ptr<HistoryEntry> entry_;
    HistoryLayerViewSettings& settings_;
};

} // namespace wf
