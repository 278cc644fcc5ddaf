// The Layer-3 section's view model without a display: what its actions
// write and which changes it reports.
#include "Bootstrap/PageSettingHandles.h"
#include "Layer3/FMAvailabilityProbe.h"

#include "Settings/AppSettings.h"
#include "UI/Settings/Layer3SectionModel.h"
#include "UI/Settings/SettingsTestSupport.h"

#include <gtest/gtest.h>

namespace wf {
namespace {

class NeverReady final : public FMAvailabilityProbe {
public:
    bool isReady() override { return false; }
};

struct ModelFixture {
    test::SettingsFixture f;
    Layer3SectionModel model{[this] {
        Layer3SectionModel::Inputs inputs = layer3SectionInputs(*f.settings, nullptr);
        inputs.fmProbe = std::make_shared<NeverReady>();
        return inputs;
    }()};
    int changes = 0;

    ModelFixture() {
        QObject::connect(&model, &Layer3SectionModel::changed, [this] { ++changes; });
    }

    // The stored values as the next start reads them.
    Layer3Settings reloaded() {
        return AppSettings::loadOrSeed(
                   f.defaults,
                   std::make_unique<HotkeyConfigStore>(f.dir.file(QStringLiteral("hotkey-config.json")),
                                                       f.defaults),
                   std::make_unique<STTBackendStore>(f.dir.file(QStringLiteral("stt-backend.json"))),
                   std::make_unique<SmoothingRemoteStore>(
                       f.dir.file(QStringLiteral("smoothing-remote.json"))))
            ->layer3();
    }
};

// A style card's switch and preset move the style and its remembered preset
// together: each action is one stored change, kept over a restart; an action
// that changes nothing reports nothing.
TEST(Layer3SectionModel, AStyleCardMovesItsTwoValuesInOneChange) {
    ModelFixture m;
    constexpr std::size_t tone = 0;
    ASSERT_EQ(m.model.styleCards().at(tone).title, "Tonalität");
    ASSERT_FALSE(m.model.cardState(tone).on);

    struct Step {
        const char* name;
        std::function<void()> act;
        ToneStyle active;
        ToneStyle remembered;
        int changes;
    };
    const std::vector<Step> steps{
        {"pick while off", [&] { m.model.pickStylePreset(tone, 1); }, ToneStyle::original, ToneStyle::casual,
         1},
        {"switch on", [&] { m.model.setStyleOn(tone, true); }, ToneStyle::casual, ToneStyle::casual, 1},
        {"pick while on", [&] { m.model.pickStylePreset(tone, 0); }, ToneStyle::formal, ToneStyle::formal, 1},
        {"same pick again", [&] { m.model.pickStylePreset(tone, 0); }, ToneStyle::formal, ToneStyle::formal,
         0},
        {"switch off", [&] { m.model.setStyleOn(tone, false); }, ToneStyle::original, ToneStyle::formal, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        m.changes = 0;
        step.act();
        EXPECT_EQ(m.changes, step.changes);
        EXPECT_EQ(m.f.settings->layer3().toneStyle, step.active);
        EXPECT_EQ(m.f.settings->layer3().lastEnabledToneStyle, step.remembered);
        const Layer3Settings stored = m.reloaded();
        EXPECT_EQ(stored.toneStyle, step.active);
        EXPECT_EQ(stored.lastEnabledToneStyle, step.remembered);
    }
    EXPECT_EQ(m.model.styleCards().at(tone).presets.at(m.model.cardState(tone).shownPreset),
              "Förmlich (Sie)");
}

// An expert pick stores the row's style; an index the row does not offer
// (a stale or broken caller) changes nothing.
TEST(Layer3SectionModel, ExpertPicksStoreTheRowsStyleAndIgnoreIndicesOutOfRange) {
    ModelFixture m;
    ASSERT_FALSE(m.model.expertPickerRows().empty());
    const Layer3SectionModel::ExpertPickerRow& row = m.model.expertPickerRows().front();
    const int last = static_cast<int>(row.styles.size()) - 1;
    m.model.pickStyle(0, last);
    EXPECT_EQ(m.f.settings->layer3().*(row.setting), row.styles.back());
    EXPECT_EQ(m.model.pickedStyle(0), last);

    const Layer3Settings before = m.f.settings->layer3();
    m.changes = 0;
    for (int index : {-1, last + 1, 1000}) {
        m.model.pickStyle(0, index);
    }
    EXPECT_EQ(m.f.settings->layer3(), before);
    EXPECT_EQ(m.changes, 0);
}

// The model reports changes made elsewhere (another window, the cost guard)
// as well as its own; the voice-commands switch, stored in another group,
// only refreshes the switches.
TEST(Layer3SectionModel, ReportsStoredChangesWhoeverMadeThem) {
    ModelFixture m;
    int switches = 0;
    QObject::connect(&m.model, &Layer3SectionModel::switchesChanged, [&] { ++switches; });

    Layer3Settings elsewhere = m.f.settings->layer3();
    elsewhere.smoothingBackendChoice = SmoothingBackendChoice::remote;
    m.f.settings->setLayer3(elsewhere);
    EXPECT_GE(m.changes, 1);
    EXPECT_EQ(m.model.chosen(), SmoothingBackendChoice::remote);
    EXPECT_TRUE(m.model.showsRemoteFields());
    // Choosing the remote endpoint turned the shadow run off until confirmed.
    EXPECT_TRUE(m.model.showsCostBanner());
    m.model.reactivateShadow();
    EXPECT_TRUE(m.model.shadow());
    EXPECT_FALSE(m.model.showsCostBanner());

    m.model.setVoiceCommands(!m.model.voiceCommands());
    EXPECT_EQ(switches, 1);

    // Without model controllers there is nothing to download or delete.
    EXPECT_FALSE(m.model.actionIcons(Layer3SectionModel::LocalModel::qwen));
    for (const Layer3SectionModel::ShownBanner& shown : m.model.banners()) {
        EXPECT_FALSE(shown.model);
    }
    m.model.bannerAction(Layer3SectionModel::LocalModel::qwen, Layer3SectionModel::Banner::Action::retry);
}

} // namespace
} // namespace wf
