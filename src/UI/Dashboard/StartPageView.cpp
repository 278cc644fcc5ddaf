/*
 * Builds a scrolling page of cards over a StartPageModel, along with the clickable warning tile it
 * contains. The constructor lays out the cards, connects model signals to the affected widgets and
 * then sets the first visibility itself. Clicks travel the other way, into the model's open
 * functions. The hotkey card is the exception to updating in place: a new chord replaces the whole
 * widget.
 */
#include "UI/Dashboard/StartPageView.h"

#include "UI/Components/CardPainting.h"
#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SharedControls.h"
#include "UI/Dashboard/DashboardCards.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QVBoxLayout>

namespace wf {

// ---- EgressLANRiskTile ----

EgressLANRiskTile::EgressLANRiskTile(QWidget* parent)
    : QAbstractButton(parent) {
    // paintEvent() does not draw this text; the labels below show it.
    setText(StartPageModel::lanRiskTitle());
    setToolTip(StartPageModel::lanRiskDetail());
    setAccessibleName(StartPageModel::lanRiskTitle());
    setAccessibleDescription(StartPageModel::lanRiskDetail());
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    content_ = new QWidget(this);
    outer->addWidget(content_);
    auto* row = new QHBoxLayout(content_);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(8);
    // The icon scales with the font and is cut to whole points: a 12 point font gives 15, a 10
    // point font gives 12.
    row->addWidget(makeSymbolLabel(QStringLiteral("exclamationmark.triangle.fill"), Palette::red,
                                   static_cast<int>(font().pointSize() * 1.25), content_),
                   0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new QLabel(StartPageModel::lanRiskTitle(), content_);
    title->setFont(CardPainting::scaled(font(), 1.0, QFont::DemiBold));
    title->setWordWrap(true);
    texts->addWidget(title);
    texts->addWidget(CardPainting::wrapping(StartPageModel::lanRiskDetail(), content_, 0.9));
    row->addLayout(texts, 1);
    row->addWidget(makeSymbolLabel(QStringLiteral("chevron.right"), ControlColors::secondary.withOpacity(0.6),
                                   font().pointSize(), content_),
                   0, Qt::AlignVCenter);
    // Lets presses anywhere on the icons and labels reach the tile, which is the button that emits
    // clicked().
    content_->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// The outer layout has no margins, so the size the content needs is the size of the tile.
QSize EgressLANRiskTile::sizeHint() const {
    return content_->sizeHint();
}

QSize EgressLANRiskTile::minimumSizeHint() const {
    return content_->minimumSizeHint();
}

void EgressLANRiskTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Fill and border are the same red at different opacity; the fill goes from 0.12 to 0.2 while
    // the tile is pressed.
    const QColor red = toQColor(Palette::red, palette());
    QColor fill = red;
    fill.setAlphaF(isDown() ? 0.2F : 0.12F);
    QColor border = red;
    border.setAlphaF(0.5F);
    painter.setPen(QPen(border, 1));
    painter.setBrush(fill);
    // A pen one pixel wide is centred on its path. Moved in by half a pixel, the outline of a 200
    // pixel wide tile runs from 0.5 to 199.5 and covers whole pixels without being clipped.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    // The tile paints itself entirely, so keyboard focus would be invisible without this frame.
    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = rect().adjusted(3, 3, -3, -3);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

// ---- StartPageView ----

StartPageView::StartPageView(StartPageModel& model, const HistorySlot& historySlot, QWidget* parent)
    : QScrollArea(parent)
    , model_(model) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // A Tab stop (the arrow keys scroll the page): named after the page.
    setAccessibleName(QStringLiteral("Dashboard"));
    auto* content = new QWidget(this);
    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(24, 24, 24 + 15, 24);
    column_->setSpacing(24);
    column_->setAlignment(Qt::AlignTop);

    // Sets hero_ before the held-keys connection below, which uses it without a null test.
    showHotkey();

    lanTile_ = new EgressLANRiskTile(content);
    connect(lanTile_, &QAbstractButton::clicked, this, [this] { model_.openEgressSettings(); });
    column_->addWidget(lanTile_);

    engineCard_ = new EngineStatusCard(model_.engineCard(), content);
    connect(engineCard_, &EngineStatusCard::openSTTSettings, this, [this] { model_.openSTTSettings(); });
    connect(engineCard_, &EngineStatusCard::openSmoothingSettings, this,
            [this] { model_.openSmoothingSettings(); });
    column_->addWidget(engineCard_);

    // The row pulls its figures through this function whenever it refreshes, so totalsChanged()
    // needs to carry no values.
    statsRow_ = new StatsRowView(
        [this] {
            const StartPageModel::Totals totals = model_.totals();
            return StatsRowView::Totals{totals.startedAt, totals.dictations, totals.words,
                                        totals.audioSeconds};
        },
        &QDateTime::currentDateTimeUtc, content);
    connect(&model_, &StartPageModel::totalsChanged, statsRow_, &StatsRowView::refresh);
    column_->addWidget(statsRow_);

    privacyCard_ = new PrivacyOnboardingCard(model_.engineCard().sttBackend(), content);
    // statusChanged() also fires for health changes, so the card may be handed the backend it
    // already has.
    connect(&model_.engineCard(), &EngineStatusCardModel::statusChanged, privacyCard_,
            [this] { privacyCard_->setSpeechBackend(model_.engineCard().sttBackend()); });
    column_->addWidget(privacyCard_);

    // Both an empty slot and a slot that returns null leave the page without a list, and history_
    // stays null.
    if (historySlot) {
        history_ = historySlot(content);
        if (history_) {
            column_->addWidget(history_);
        }
    }
    // Height the scroll area gives beyond what the cards need (it measures
    // the page at a width less its scroll bar, where rows may break into
    // more lines) goes below the last card, never into one.
    column_->addStretch(1);
    setWidget(content);

    const auto showEgress = [this] { lanTile_->setVisible(model_.showsLANRiskTile()); };
    const auto showHistory = [this] { privacyCard_->setVisible(model_.showsPrivacyCard()); };
    connect(&model_, &StartPageModel::egressChanged, this, showEgress);
    connect(&model_, &StartPageModel::historyChanged, this, showHistory);
    // Reads hero_ at the time of the signal, because showHotkey() deletes the old card and a
    // captured pointer would dangle.
    connect(&model_, &StartPageModel::heldKeysChanged, this,
            [this] { hero_->setPressed(model_.isHotkeyPressed()); });
    connect(&model_, &StartPageModel::hotkeyChanged, this, &StartPageView::showHotkey);
    // The signals report only later changes, so the starting visibility has to be set by hand.
    showEgress();
    showHistory();
}

// Called once by the constructor, when the parent comes from the layout, and again for each
// hotkeyChanged(), when it comes from the old card. The new card starts with the current pressed
// state, so replacing it while the chord is held keeps it lit.
void StartPageView::showHotkey() {
    QWidget* content = hero_ ? hero_->parentWidget() : column_->parentWidget();
    auto* fresh = new HeroCard(model_.hotkey(), model_.isHotkeyPressed(), content);
    connect(fresh, &HeroCard::openHotkeySettings, this, [this] { model_.openHotkeySettings(); });
    // Replacing in the layout keeps the card's position at the top of the column.
    if (hero_) {
        // The layout hands back the old card's item; both are ours to delete.
        delete column_->replaceWidget(hero_, fresh);
        delete hero_;
    } else {
        column_->insertWidget(0, fresh);
    }
    // A child created after its parent is already on screen starts hidden, as happens on every
    // replacement while the page is visible.
    fresh->show();
    hero_ = fresh;
}

} // namespace wf
