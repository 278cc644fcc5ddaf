/*
 * Builds the cards of the start page: running totals, the hotkey and the privacy notes. The totals
 * row pulls its numbers through a callback whenever it refreshes, while the other two cards are
 * filled once at construction and then changed through setters. Clicks on the hotkey button leave
 * as a signal, so the owner decides what opens. Child widgets belong to their card through Qt's
 * parent relation.
 */
#include "UI/Dashboard/DashboardCards.h"

#include "UI/Components/CardPainting.h"
#include "UI/Components/GermanFormat.h"
#include "UI/Components/KeyCapViews.h"
#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SharedControls.h"
#include "UI/Components/TileColumnsLayout.h"
#include "UI/Dashboard/DashboardTexts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace wf {

using namespace CardPainting;

// ---- StatsRowView ----

StatsRowView::StatsRowView(Source source, Clock now, QWidget* parent)
    : QWidget(parent)
    , source_(std::move(source))
    , now_(std::move(now)) {
    // Four across where the page is wide enough, else two rows of two.
    auto* row = new TileColumnsLayout(this);
    // The order matters: refresh() fills the cards by index, so a card moved here must move there
    // too.
    const std::pair<const char*, const char*> cards[] = {{"clock", "Läuft seit"},
                                                         {"waveform", "Diktate"},
                                                         {"text.word.spacing", "Wörter"},
                                                         {"timer", "Aufnahme"}};
    for (const auto& [icon, title] : cards) {
        auto* card = new StatCard(QString::fromLatin1(icon), QString::fromUtf8(title), QString(),
                                  StatsRow::defaultSubtitle(), this);
        cards_.append(card);
        row->addWidget(card);
    }
    tick_.setInterval(60'000);
    connect(&tick_, &QTimer::timeout, this, &StatsRowView::refresh);
    // Fills the cards before the row is first shown. The source is therefore called during
    // construction and must already be able to answer.
    refresh();
}

// Asks the source once, so all four values come from the same snapshot. It may be called at any
// time, also while the row is hidden.
void StatsRowView::refresh() {
    const Totals totals = source_();
    // Without a valid start time the uptime is 0. The milliseconds become a double before the
    // division, which keeps fractions: 90500 ms give 90.5 s.
    const double uptime =
        totals.startedAt.isValid() ? static_cast<double>(totals.startedAt.msecsTo(now_())) / 1000.0 : 0;
    cards_[0]->setValue(StatsRow::formatUptime(uptime));
    cards_[1]->setValue(GermanFormat::count(totals.dictations));
    cards_[2]->setValue(GermanFormat::count(totals.words));
    cards_[3]->setValue(StatsRow::formatDuration(totals.audioSeconds));
}

void StatsRowView::showEvent(QShowEvent* event) {
    // The timer stands still while the row is hidden, so the uptime may be out of date; it is
    // brought up to date here instead of up to a minute later.
    refresh();
    tick_.start();
    QWidget::showEvent(event);
}

void StatsRowView::hideEvent(QHideEvent* event) {
    tick_.stop();
    QWidget::hideEvent(event);
}

// ---- HeroCard ----

HeroCard::HeroCard(const HotkeyDescription& hotkey, bool isPressed, QWidget* parent)
    : QFrame(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(16);
    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    auto* hint = new QLabel(hotkey.onelineHint, this);
    hint->setWordWrap(true);
    hint->setFont(scaled(font(), 1.25, QFont::DemiBold));
    column->addWidget(hint);
    change_ = new QPushButton(QStringLiteral("Hotkey ändern…"), this);
    change_->setFlat(true);
    change_->setFont(scaled(font(), 0.9));
    tint(change_, ControlColors::secondary);
    change_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Signal connected to signal: the card passes the click on and does nothing itself.
    connect(change_, &QPushButton::clicked, this, &HeroCard::openHotkeySettings);
    column->addWidget(change_);
    column->addWidget(wrapping(
        QStringLiteral(
            "Wortfunk formatiert deine Sprache, entfernt Füllwörter und wendet deine Wörterbücher an."),
        this, 0.95));
    // The text column takes all spare width, which leaves the key cap at its own size on the
    // right.
    row->addLayout(column, 1);
    row->addSpacing(16);
    keyCap_ = new KeyCapView(hotkey.keyCapLabel, hotkey.subtitle, isPressed, this);
    row->addWidget(keyCap_, 0, Qt::AlignVCenter);
}

void HeroCard::setPressed(bool pressed) {
    keyCap_->setPressed(pressed);
}

void HeroCard::paintEvent(QPaintEvent* event) {
    // The card background comes first, so that what QFrame draws lies on top of it.
    paintCard(this, Palette::green.withOpacity(0.18), 16);
    QFrame::paintEvent(event);
}

// ---- PrivacyOnboardingCard ----

QString PrivacyOnboardingCard::speechLine(const STTBackendConfig& backend) {
    // The mode counts before the engine: in remote mode a stored local engine is ignored. Local
    // mode with any engine other than Whisper Large v3 ends at the last text, which names
    // Parakeet.
    if (backend.mode == STTEngineMode::local && backend.localEngine == LocalSTTEngine::whisperLargeV3) {
        return QStringLiteral(
            "Spracherkennung läuft lokal mit Whisper Large v3 (beim ersten Start einmalig aus HuggingFace). "
            "Parakeet TDT v3 ist als schnelle Option in Einstellungen verfügbar.");
    }
    if (backend.mode == STTEngineMode::remote) {
        return QStringLiteral(
            "Spracherkennung läuft über die „Externe API“ aus den Einstellungen. Lokal stehen Parakeet TDT "
            "v3 und Whisper Large v3 in Einstellungen zur Wahl.");
    }
    return QStringLiteral(
        "Spracherkennung läuft lokal mit Parakeet TDT v3 (~669 MB, beim ersten Start einmalig aus "
        "HuggingFace). Whisper Large v3 ist als Qualitäts-Option in Einstellungen verfügbar.");
}

// Only the first line depends on the backend. It must stay first, since the constructor keeps the
// label at index 0 for later changes.
QStringList PrivacyOnboardingCard::lines(const STTBackendConfig& backend) {
    return {
        speechLine(backend),
        QStringLiteral(
            "LLM-Glättung läuft on-device mit Qwen3-4B — muss manuell in Einstellungen installiert "
            "werden. Ohne das liefert Wortfunk das Roh-Transkript."),
        QStringLiteral(
            "Keine Cloud-Uploads. „Externe API“ in Einstellungen ist Opt-in und schickt Audio erst dann an "
            "einen selbst gewählten Endpoint."),
    };
}

PrivacyOnboardingCard::PrivacyOnboardingCard(const STTBackendConfig& backend, QWidget* parent)
    : QFrame(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    head->addWidget(makeSymbolLabel(QStringLiteral("lock.shield"), Palette::green, font().pointSize(), this),
                    0, Qt::AlignVCenter);
    auto* heading = new QLabel(QStringLiteral("So bleibt dein Diktat auf dem Gerät"), this);
    heading->setFont(scaled(font(), 1.05, QFont::DemiBold));
    head->addWidget(heading);
    head->addStretch();
    column->addLayout(head);
    // Paired with the texts by index: a line added to lines() needs a symbol here, or symbols[i]
    // reads past the end.
    const QStringList symbols = {QStringLiteral("waveform"), QStringLiteral("sparkles"),
                                 QStringLiteral("network.slash")};
    const QStringList texts = lines(backend);
    for (qsizetype i = 0; i < texts.size(); ++i) {
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        QLabel* symbol = makeSymbolLabel(symbols[i], ControlColors::secondary, font().pointSize(), this);
        // The same width for each symbol lets the three texts start at the same left edge.
        symbol->setFixedWidth(18);
        // Two pixels down from the top, since symbol and text are both aligned to the top of the
        // row.
        symbol->setContentsMargins(0, 2, 0, 0);
        line->addWidget(symbol, 0, Qt::AlignTop);
        QLabel* text = wrapping(texts[i], this, 0.95);
        if (i == 0) {
            // Kept so that setSpeechBackend can replace this text without building the card again.
            speech_ = text;
        }
        line->addWidget(text, 1, Qt::AlignTop);
        column->addLayout(line);
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// Call it when the speech engine changes while the card exists; the card does not watch the
// settings itself. The other two lines are the same for every backend and stay as they are.
void PrivacyOnboardingCard::setSpeechBackend(const STTBackendConfig& backend) {
    speech_->setText(speechLine(backend));
}

void PrivacyOnboardingCard::paintEvent(QPaintEvent* event) {
    paintCard(this, Palette::green.withOpacity(0.12), 10);
    QFrame::paintEvent(event);
}

} // namespace wf
