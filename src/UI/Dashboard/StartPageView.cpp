#include "UI/Dashboard/StartPageView.h"

#include "Dictation/DiscardedAudioStore.h"
#include "History/HistoryStore.h"
#include "Hotkey/HotkeyConfig.h"
#include "Settings/AppSettings.h"
#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SharedControls.h"
#include "UI/Dashboard/DashboardCardPainting.h"
#include "UI/Dashboard/DashboardCards.h"
#include "UI/Dashboard/DashboardTexts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QVBoxLayout>

namespace wf {

// ---- EgressLANRiskTile ----

EgressLANRiskTile::EgressLANRiskTile(QWidget* parent)
    : QAbstractButton(parent) {
    setText(StartPageTexts::lanRiskTitle());
    setToolTip(StartPageTexts::lanRiskDetail());
    setAccessibleName(StartPageTexts::lanRiskTitle());
    setAccessibleDescription(StartPageTexts::lanRiskDetail());
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    content_ = new QWidget(this);
    outer->addWidget(content_);
    auto* row = new QHBoxLayout(content_);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(8);
    row->addWidget(makeSymbolLabel(QStringLiteral("exclamationmark.triangle.fill"), Palette::red,
                                   static_cast<int>(font().pointSize() * 1.25), content_),
                   0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new QLabel(StartPageTexts::lanRiskTitle(), content_);
    title->setFont(DashboardCardPainting::scaled(font(), 1.0, QFont::DemiBold));
    title->setWordWrap(true);
    texts->addWidget(title);
    texts->addWidget(DashboardCardPainting::wrapping(StartPageTexts::lanRiskDetail(), content_, 0.9));
    row->addLayout(texts, 1);
    row->addWidget(makeSymbolLabel(QStringLiteral("chevron.right"), ControlColors::secondary.withOpacity(0.6),
                                   font().pointSize(), content_),
                   0, Qt::AlignVCenter);
    content_->setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize EgressLANRiskTile::sizeHint() const {
    return content_->sizeHint();
}

QSize EgressLANRiskTile::minimumSizeHint() const {
    return content_->minimumSizeHint();
}

void EgressLANRiskTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor red = toQColor(Palette::red, palette());
    QColor fill = red;
    fill.setAlphaF(isDown() ? 0.2F : 0.12F);
    QColor border = red;
    border.setAlphaF(0.5F);
    painter.setPen(QPen(border, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = rect().adjusted(3, 3, -3, -3);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

// ---- StartPageView ----

StartPageView::StartPageView(Inputs inputs, QWidget* parent)
    : QScrollArea(parent)
    , in_(std::move(inputs)) {
    Q_ASSERT(in_.appSettings);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* content = new QWidget(this);
    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(24, 24, 24 + 15, 24);
    column_->setSpacing(24);
    column_->setAlignment(Qt::AlignTop);

    setHotkey(in_.hotkey);

    lanTile_ = new EgressLANRiskTile(content);
    connect(lanTile_, &QAbstractButton::clicked, this, [this] {
        if (in_.onOpenEgressSettings) {
            in_.onOpenEgressSettings();
        }
    });
    column_->addWidget(lanTile_);

    engineCard_ = new EngineStatusCard(*in_.appSettings, in_.sttHealth, in_.smoothingHealth,
                                       in_.llamaServerMemoryProbe, in_.engineEnvironment, content);
    connect(engineCard_, &EngineStatusCard::openSTTSettings, this, [this] {
        if (in_.onOpenSTTSettings) {
            in_.onOpenSTTSettings();
        }
    });
    connect(engineCard_, &EngineStatusCard::openSmoothingSettings, this, [this] {
        if (in_.onOpenSmoothingSettings) {
            in_.onOpenSmoothingSettings();
        }
    });
    column_->addWidget(engineCard_);

    QPointer<DictationStats> stats(in_.stats);
    statsRow_ = new StatsRowView(
        [stats] {
            if (!stats) {
                return StatsRowView::Totals{};
            }
            return StatsRowView::Totals{stats->startedAt(), stats->dictationsTotal(), stats->wordsTotal(),
                                        stats->audioSecondsTotal()};
        },
        &QDateTime::currentDateTimeUtc, content);
    if (in_.stats) {
        connect(in_.stats, &DictationStats::dictationsTotalChanged, statsRow_, &StatsRowView::refresh);
        connect(in_.stats, &DictationStats::wordsTotalChanged, statsRow_, &StatsRowView::refresh);
        connect(in_.stats, &DictationStats::audioSecondsTotalChanged, statsRow_, &StatsRowView::refresh);
    }
    column_->addWidget(statsRow_);

    privacyCard_ = new PrivacyOnboardingCard(content);
    column_->addWidget(privacyCard_);

    if (in_.historySlot) {
        history_ = in_.historySlot(content);
        if (history_) {
            column_->addWidget(history_);
        }
    }
    setWidget(content);

    connect(in_.appSettings, &AppSettings::egressApiChanged, this, &StartPageView::followEgress);
    connect(in_.appSettings, &AppSettings::hotkeyChanged, this, &StartPageView::followHeldKeys);
    if (in_.hotkeyLiveState) {
        connect(in_.hotkeyLiveState, &HotkeyLiveState::stateChanged, this, &StartPageView::followHeldKeys);
    }
    if (in_.historyStore) {
        connect(in_.historyStore, &HistoryStore::entriesChanged, this, &StartPageView::followHistory);
    }
    followEgress();
    followHistory();
}

void StartPageView::setHotkey(const HotkeyDescription& hotkey) {
    in_.hotkey = hotkey;
    QWidget* content = hero_ ? hero_->parentWidget() : column_->parentWidget();
    auto* fresh = new HeroCard(hotkey, isHotkeyPressed(), content);
    connect(fresh, &HeroCard::openHotkeySettings, this, [this] {
        if (in_.onOpenHotkeySettings) {
            in_.onOpenHotkeySettings();
        }
    });
    if (hero_) {
        // The layout hands back the old card's item; both are ours to delete.
        delete column_->replaceWidget(hero_, fresh);
        delete hero_;
    } else {
        column_->insertWidget(0, fresh);
    }
    fresh->show();
    hero_ = fresh;
}

bool StartPageView::isHotkeyPressed() const {
    return in_.hotkeyLiveState &&
           StartPageTexts::isHotkeyPressed(in_.hotkeyLiveState->state(), in_.appSettings->hotkey().config);
}

void StartPageView::followHeldKeys() {
    hero_->setPressed(isHotkeyPressed());
}

void StartPageView::followEgress() {
    lanTile_->setVisible(StartPageTexts::showsLANRiskTile(in_.appSettings->egressApi()));
}

void StartPageView::followHistory() {
    privacyCard_->setVisible(
        StartPageTexts::showsPrivacyCard(in_.historyStore ? in_.historyStore->entries().size() : 0));
}

} // namespace wf
