#include "UI/Settings/EgressAPISectionView.h"

#include "EgressAPI/EgressAPIServer.h"
#include "EgressAPI/EgressEventHub.h"
#include "EgressAPI/EgressHealthProbe.h"
#include "EgressAPI/EgressLocalAddresses.h"
#include "EgressAPI/EgressTokenStore.h"
#include "Settings/AppSettings.h"
#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Settings/PortConflictSheet.h"
#include "UI/Settings/SettingsClipboard.h"
#include "UI/Settings/SettingsTexts.h"
#include "UI/Settings/SettingsWidgets.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace wf {

namespace {

constexpr int minPort = 1024;
constexpr int maxPort = 65535;

QString tokenErrorText(const EgressTokenError& error) {
    if (error.kind == EgressTokenError::Kind::keychain) {
        return error.keychain.userText();
    }
    return QStringLiteral("Es stehen keine Zufallszahlen zur Verfügung.");
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QLabel* blockHeading(const QString& text, QWidget* parent) {
    QLabel* label = SettingsWidgets::headline(text, parent);
    return label;
}

QFont monospaced(const QFont& base, double factor) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(base.pointSizeF() * factor);
    return font;
}

QIcon tinted(const QString& symbol, const PaletteColor& color, const QWidget* widget) {
    return QIcon(
        tintedSymbol(symbol, toQColor(color, widget->palette()), QFontMetrics(widget->font()).height()));
}

const QString masterInfo = QStringLiteral(
    "Geeignet für Workflows, in denen externe Tools die finalen Transkripte aus Wortfunk in eigene Pipelines "
    "übernehmen — z. B. Obsidian-Plugins, Texteditoren, Automatisierungs-Skripte, eigene Web-UIs. Jeder "
    "fertige "
    "Diktat-Eintrag wird live per Server-Sent Event ausgeliefert; per Polling lassen sich verpasste Einträge "
    "nachholen. 'Erreichbar über' steuert, von wo aus zugegriffen werden kann; 'Zugriffsschutz' steuert, ob "
    "ein "
    "Bearer-Token nötig ist.");

const QString tokenInfo = QStringLiteral(
    "32-Byte-Bearer-Token im Schlüsselbund. Andere Programme brauchen für den Zugriff deine Freigabe. "
    "'Neu generieren' droppt alle aktiven SSE-Verbindungen — Konsumenten müssen sich danach mit dem neuen "
    "Token "
    "erneut anmelden.");

} // namespace

// ---- EgressPortField ----

EgressPortField::EgressPortField(QWidget* parent)
    : QSpinBox(parent) {
    setRange(minPort, maxPort);
    setGroupSeparatorShown(false);
    setKeyboardTracking(false);
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    setAlignment(Qt::AlignRight);
    setAccessibleName(QStringLiteral("Port"));
    setFont(monospaced(font(), 1.0));
    setFixedWidth(fontMetrics().horizontalAdvance(QStringLiteral("000000")) + 40);
}

QValidator::State EgressPortField::validate(QString& input, int&) const {
    // Any run of up to six digits may stand while typing; only a number in
    // range is acceptable (and committed).
    if (input.isEmpty()) {
        return QValidator::Intermediate;
    }
    if (input.size() > 6 || !std::all_of(input.cbegin(), input.cend(), [](QChar c) { return c.isDigit(); })) {
        return QValidator::Invalid;
    }
    const int value = input.toInt();
    return value >= minPort && value <= maxPort ? QValidator::Acceptable : QValidator::Intermediate;
}

// ---- EgressAPISectionView ----

EgressAPISectionView::EgressAPISectionView(Input input, QWidget* parent)
    : QWidget(parent)
    , settings_(input.settings)
    , enabledSetting_(settings_, u"egressApi.enabled")
    , portSetting_(settings_, u"egressApi.port")
    , accessSetting_(settings_, u"egressApi.accessMode")
    , authSetting_(settings_, u"egressApi.authMode")
    , tokenStore_(input.tokenStore)
    , hub_(input.eventHub)
    , probe_(std::make_unique<EgressHealthProbe>()) {
    probe_->setWatched(false); // until shown
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(8);

    // The switch.
    auto* master = new QHBoxLayout;
    master->setSpacing(4);
    master->addWidget(new QLabel(QStringLiteral("Externe API aktivieren"), this));
    master->addWidget(new InfoButton(masterInfo, this));
    master->addStretch(1);
    enabled_ = new QCheckBox(this);
    enabled_->setAccessibleName(QStringLiteral("Externe API aktivieren"));
    master->addWidget(enabled_);
    column->addLayout(master);
    column->addWidget(SettingsWidgets::footnote(
        QStringLiteral(
            "Liefert finale Transkripte an Konsumenten (SSE-Stream + Polling). Default: nur dieser "
            "Rechner, Bearer-Token im Schlüsselbund."),
        this));
    column->addWidget(divider(this));

    // The port.
    auto* portLine = new QHBoxLayout;
    portLine->addWidget(new QLabel(QStringLiteral("Port"), this));
    portLine->addStretch(1);
    port_ = new EgressPortField(this);
    portLine->addWidget(port_);
    diagnose_ = SettingsWidgets::symbolButton(QStringLiteral("stethoscope"),
                                              QStringLiteral("Port-Konflikt diagnostizieren (lsof)"), this);
    portLine->addWidget(diagnose_);
    column->addLayout(portLine);
    column->addWidget(divider(this));

    // Who may reach it.
    auto* access = new QVBoxLayout;
    access->setSpacing(4);
    access->addWidget(blockHeading(QStringLiteral("Erreichbar über"), this));
    for (const EgressAccessMode mode :
         {EgressAccessMode::loopback, EgressAccessMode::tailnet, EgressAccessMode::lanPlaintext}) {
        auto* row = new OptionRow(this);
        const auto text = EgressSectionTexts::accessRow(mode);
        row->setTexts(text.title, text.badge, text.badgeColor, text.subtitle);
        row->setEnabled(mode != EgressAccessMode::tailnet);
        connect(row, &OptionRow::clicked, this, [this, mode] { selectAccessMode(mode); });
        access->addWidget(row);
        accessRows_ << row;
    }
    column->addLayout(access);
    column->addWidget(divider(this));

    // Whether a token is needed.
    auto* auth = new QVBoxLayout;
    auth->setSpacing(4);
    auth->addWidget(blockHeading(QStringLiteral("Zugriffsschutz"), this));
    for (const EgressAuthenticationMode mode :
         {EgressAuthenticationMode::bearerToken, EgressAuthenticationMode::none}) {
        auto* row = new OptionRow(this);
        connect(row, &OptionRow::clicked, this, [this, mode] { selectAuthMode(mode); });
        auth->addWidget(row);
        authRows_ << row;
    }
    column->addLayout(auth);
    buildTokenBlock(column);
    buildStatusBlock(column);

    lastError_ = SettingsWidgets::footnote({}, this, ControlColors::orange);
    lastError_->hide();
    column->addWidget(lastError_);

    // The settings, the server, the clients and the self-test.
    wasEnabled_ = settings_.egressApi().enabled;
    connect(&settings_, &AppSettings::egressApiChanged, this, &EgressAPISectionView::refresh);
    connect(enabled_, &QCheckBox::toggled, this, [this](bool on) { enabledSetting_.set(on); });
    connect(port_, &QSpinBox::valueChanged, this, [this](int value) {
        portSetting_.set(static_cast<std::uint16_t>(std::clamp(value, minPort, maxPort)));
    });
    connect(diagnose_, &QToolButton::clicked, this, &EgressAPISectionView::openPortSheet);
    if (input.server != nullptr) {
        serverState_ = input.server->state();
        connect(input.server, &EgressServerControl::stateChanged, this,
                [this](const EgressAPIServerState& state) {
                    if (state != serverState_) {
                        serverState_ = state;
                        refreshStatus();
                    }
                });
        probe_->bind(input.server);
    }
    connect(probe_.get(), &EgressHealthProbe::changed, this, &EgressAPISectionView::refreshStatus);
    if (hub_) {
        activeClients_ = hub_->activeClientCount();
        connect(hub_, &EgressEventHub::activeClientCountChanged, this, [this](int count) {
            activeClients_ = count;
            refreshStatus();
        });
    }
    refresh();
}

EgressAPISectionView::~EgressAPISectionView() = default;

void EgressAPISectionView::buildTokenBlock(QVBoxLayout* column) {
    tokenBlock_ = new QWidget(this);
    auto* block = new QVBoxLayout(tokenBlock_);
    block->setContentsMargins(20, 0, 0, 0);
    block->setSpacing(4);
    auto* line = new QHBoxLayout;
    line->addWidget(new QLabel(QStringLiteral("Token"), tokenBlock_));
    line->addWidget(new InfoButton(tokenInfo, tokenBlock_));
    line->addStretch(1);
    showToken_ = new QPushButton(tokenBlock_);
    copyToken_ = new QPushButton(QStringLiteral("Kopieren"), tokenBlock_);
    regenerate_ = new QPushButton(QStringLiteral("Neu generieren"), tokenBlock_);
    line->addWidget(showToken_);
    line->addWidget(copyToken_);
    line->addWidget(regenerate_);
    block->addLayout(line);

    token_ = new QLabel(tokenBlock_);
    token_->setTextFormat(Qt::PlainText);
    token_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    token_->setFont(monospaced(font(), 0.88));
    token_->setMargin(8);
    token_->setAutoFillBackground(true);
    QPalette tokenPalette = token_->palette();
    tokenPalette.setColor(QPalette::Window, toQColor(Palette::controlBackground, palette()));
    token_->setPalette(tokenPalette);
    block->addWidget(token_);
    tokenHidden_ = SettingsWidgets::footnote(
        QStringLiteral("Token verborgen. Klick 'Anzeigen' oder 'Kopieren'."), tokenBlock_);
    block->addWidget(tokenHidden_);
    copied_ =
        SettingsWidgets::footnote(QStringLiteral("In Zwischenablage kopiert."), tokenBlock_, Palette::green);
    copied_->hide();
    block->addWidget(copied_);
    column->addWidget(tokenBlock_);

    connect(showToken_, &QPushButton::clicked, this, [this] {
        if (displayedToken_) {
            displayedToken_.reset();
            refresh();
        } else {
            loadToken();
        }
    });
    connect(copyToken_, &QPushButton::clicked, this, &EgressAPISectionView::copyToken);
    connect(regenerate_, &QPushButton::clicked, this, &EgressAPISectionView::regenerateToken);
}

void EgressAPISectionView::buildStatusBlock(QVBoxLayout* column) {
    statusBlock_ = new QWidget(this);
    auto* block = new QVBoxLayout(statusBlock_);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(8);
    cardSlot_ = new QVBoxLayout;
    block->addLayout(cardSlot_);

    // The card's content stays; only its frame changes with colour and symbol.
    cardContent_ = new QWidget;
    auto* content = new QVBoxLayout(cardContent_);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(3);
    headline_ = SettingsWidgets::headline({}, cardContent_);
    content->addWidget(headline_);
    details_ = SettingsWidgets::footnote({}, cardContent_);
    content->addWidget(details_);
    selfTestRow_ = new QWidget(cardContent_);
    auto* selfTestLine = new QHBoxLayout(selfTestRow_);
    selfTestLine->setContentsMargins(0, 0, 0, 0);
    selfTestLine->setSpacing(4);
    selfTest_ = SettingsWidgets::footnote({}, selfTestRow_);
    selfTestLine->addWidget(selfTest_, 1);
    QToolButton* testNow = SettingsWidgets::symbolButton(QStringLiteral("arrow.clockwise"),
                                                         QStringLiteral("Jetzt testen"), selfTestRow_);
    selfTestLine->addWidget(testNow);
    content->addWidget(selfTestRow_);
    connect(testNow, &QToolButton::clicked, this, [this] { probe_->probeNow(); });

    // The example.
    auto* heading = SettingsWidgets::footnote(QStringLiteral("Beispiel (SSE)"), statusBlock_);
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    heading->setFont(headingFont);
    block->addWidget(heading);
    auto* exampleRow = new QHBoxLayout;
    exampleRow->setSpacing(4);
    example_ = new QLabel(statusBlock_);
    example_->setTextFormat(Qt::PlainText);
    example_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    example_->setWordWrap(true);
    example_->setFont(monospaced(font(), 0.85));
    exampleRow->addWidget(example_, 1);
    copyExample_ = SettingsWidgets::symbolButton(
        QStringLiteral("doc.on.doc"), QStringLiteral("Befehl in die Zwischenablage kopieren"), statusBlock_);
    copyExample_->setIcon(tinted(QStringLiteral("doc.on.doc"), Palette::blue, this));
    exampleRow->addWidget(copyExample_);
    block->addLayout(exampleRow);
    exampleNote_ = SettingsWidgets::footnote({}, statusBlock_);
    block->addWidget(exampleNote_);
    column->addWidget(statusBlock_);
    connect(copyExample_, &QToolButton::clicked, this, &EgressAPISectionView::copyExampleWithToken);
}

OptionRow* EgressAPISectionView::accessRow(EgressAccessMode mode) const {
    return accessRows_.value(static_cast<int>(mode));
}

OptionRow* EgressAPISectionView::authRow(EgressAuthenticationMode mode) const {
    return authRows_.value(static_cast<int>(mode));
}

void EgressAPISectionView::refresh() {
    const EgressAPISettings& api = settings_.egressApi();
    if (wasEnabled_ && !api.enabled) {
        displayedToken_.reset(); // switching off hides a shown token
    }
    wasEnabled_ = api.enabled;
    {
        const QSignalBlocker blockSwitch(enabled_);
        enabled_->setChecked(api.enabled);
        const QSignalBlocker blockPort(port_);
        port_->setValue(api.port);
    }
    for (const EgressAccessMode mode :
         {EgressAccessMode::loopback, EgressAccessMode::tailnet, EgressAccessMode::lanPlaintext}) {
        accessRow(mode)->setSelected(api.accessMode == mode);
    }
    for (const EgressAuthenticationMode mode :
         {EgressAuthenticationMode::bearerToken, EgressAuthenticationMode::none}) {
        const auto text = EgressSectionTexts::authRow(mode, api.accessMode);
        authRow(mode)->setTexts(text.title, text.badge, text.badgeColor, text.subtitle);
        authRow(mode)->setSelected(api.authMode == mode);
    }

    tokenBlock_->setVisible(api.enabled);
    showToken_->setText(displayedToken_ ? QStringLiteral("Verbergen") : QStringLiteral("Anzeigen"));
    token_->setText(displayedToken_.value_or(QString()));
    token_->setVisible(displayedToken_.has_value());
    tokenHidden_->setVisible(!displayedToken_.has_value());

    statusBlock_->setVisible(api.enabled);
    example_->setText(EgressSectionTexts::curlExample(api.port, api.authMode));
    exampleNote_->setText(EgressSectionTexts::exampleNote(api.authMode));
    refreshStatus();
}

void EgressAPISectionView::showEvent(QShowEvent* event) {
    probe_->setWatched(true);
    QWidget::showEvent(event);
}

void EgressAPISectionView::hideEvent(QHideEvent* event) {
    probe_->setWatched(false);
    QWidget::hideEvent(event);
}

void EgressAPISectionView::refreshStatus() {
    const auto exposure = EgressSectionTexts::exposure(
        serverState_, serverState_.accessMode == EgressAccessMode::lanPlaintext ? EgressLocalAddresses::ipv4()
                                                                                : QStringList());
    const auto card = EgressSectionTexts::statusCard(exposure, probe_->reachability(), activeClients_);
    headline_->setText(card.headline);
    details_->setText(card.detailLines.join(QLatin1Char('\n')));
    details_->setVisible(!card.detailLines.isEmpty());
    const bool running = serverState_.kind == EgressAPIServerState::Kind::running;
    selfTestRow_->setVisible(running);
    selfTest_->setText(
        EgressSectionTexts::selfTestDescription(probe_->lastCheckAt(), probe_->lastHTTPStatus()));

    const QColor color = toQColor(card.color, palette());
    const QString key = card.symbol + color.name(QColor::HexArgb);
    if (key == cardKey_) {
        return;
    }
    cardKey_ = key;
    if (card_ != nullptr) {
        cardContent_->setParent(nullptr);
        delete card_;
    }
    card_ = new SettingsBannerShell(card.color, card.symbol, cardContent_, nullptr, statusBlock_);
    card_->setProperty("colorName", color.name(QColor::HexArgb));
    cardSlot_->addWidget(card_);
}

void EgressAPISectionView::selectAccessMode(EgressAccessMode mode) {
    if (mode == accessSetting_.get() || mode == EgressAccessMode::tailnet) {
        return;
    }
    if (mode == EgressAccessMode::loopback) {
        accessSetting_.set(mode);
        return;
    }
    askFirst(QStringLiteral("Lokales Netzwerk freigeben?"),
             QStringLiteral(
                 "Der HTTP-Server bindet dann auf alle Interfaces (0.0.0.0 und ::) und ist von anderen "
                 "Geräten im Netzwerk direkt erreichbar. Die Verbindung ist unverschlüsselt — Diktate und "
                 "ein etwaiges Bearer-Token können im Netzwerk mitgelesen werden. Nur in einem "
                 "kontrollierten, vertrauenswürdigen Netzwerk aktivieren."),
             QStringLiteral("Aktivieren"), [this] { accessSetting_.set(EgressAccessMode::lanPlaintext); });
}

void EgressAPISectionView::selectAuthMode(EgressAuthenticationMode mode) {
    if (mode == authSetting_.get()) {
        return;
    }
    if (mode == EgressAuthenticationMode::none && accessSetting_.get() == EgressAccessMode::lanPlaintext) {
        // What the server really does: beyond this machine the token stays
        // required for everything but the health check.
        askFirst(QStringLiteral("Unsicherer anonymer LAN-Zugriff"),
                 QStringLiteral(
                     "Programme auf diesem Rechner können dann ohne Token zugreifen. Andere Geräte im "
                     "Netzwerk brauchen für Diktate und Verlauf weiter das Token, erreichen ohne Token "
                     "aber den Health-Check. Die Daten werden unverschlüsselt übertragen: ein Token, das "
                     "ein Gerät mitsendet, kann im Netzwerk mitgelesen werden."),
                 QStringLiteral("Trotzdem unverschlüsselt freigeben"),
                 [this] { authSetting_.set(EgressAuthenticationMode::none); });
        return;
    }
    authSetting_.set(mode);
}

void EgressAPISectionView::askFirst(const QString& title, const QString& message, const QString& confirm,
                                    std::function<void()> onConfirm) {
    if (confirmation_) {
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, title, message, QMessageBox::NoButton, this);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* confirmButton = box->addButton(confirm, QMessageBox::DestructiveRole);
    QPushButton* cancelButton = box->addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
    box->setDefaultButton(cancelButton);
    box->setEscapeButton(cancelButton);
    connect(box, &QMessageBox::buttonClicked, this,
            [confirmButton, onConfirm = std::move(onConfirm)](QAbstractButton* clicked) {
                if (clicked == confirmButton) {
                    onConfirm();
                }
            });
    // Closing in any way ends the question.
    connect(box, &QMessageBox::finished, this, [this] { confirmation_.clear(); });
    confirmation_ = box;
    box->open();
}

void EgressAPISectionView::setLastError(const QString& text) {
    lastError_->setText(text);
    lastError_->setVisible(!text.isEmpty());
}

void EgressAPISectionView::loadToken() {
    if (tokenStore_ == nullptr) {
        return;
    }
    const auto stored = tokenStore_->current();
    if (!stored) {
        setLastError(QStringLiteral("Token konnte nicht gelesen werden: ") + stored.error().userText());
        return;
    }
    if (!*stored) {
        regenerateToken();
        return;
    }
    displayedToken_ = **stored;
    refresh();
}

std::optional<QString> EgressAPISectionView::tokenForCopying() {
    if (tokenStore_ == nullptr) {
        return std::nullopt;
    }
    const auto stored = tokenStore_->current();
    if (!stored) {
        // A keyring that could not be asked never leads to a new token.
        setLastError(QStringLiteral("Token konnte nicht gelesen werden: ") + stored.error().userText());
        return std::nullopt;
    }
    if (*stored) {
        return **stored;
    }
    const auto created = tokenStore_->regenerate();
    if (!created) {
        setLastError(EgressSectionTexts::tokenFailed(tokenErrorText(created.error())));
        return std::nullopt;
    }
    return *created;
}

void EgressAPISectionView::copyToken() {
    const std::optional<QString> token = displayedToken_ ? displayedToken_ : tokenForCopying();
    if (!token) {
        return;
    }
    SettingsClipboard::copyConcealed(*token);
    copied_->show();
    QPointer<QLabel> note(copied_);
    QTimer::singleShot(2000, this, [note] {
        if (note) {
            note->hide();
        }
    });
}

void EgressAPISectionView::regenerateToken() {
    if (tokenStore_ == nullptr) {
        return;
    }
    const auto created = tokenStore_->regenerate();
    if (!created) {
        setLastError(EgressSectionTexts::tokenFailed(tokenErrorText(created.error())));
        return;
    }
    displayedToken_ = *created;
    setLastError({});
    if (enabledSetting_.get()) {
        // Off and on again: the server closes every connection and clients
        // come back with the new token.
        enabledSetting_.set(false);
        displayedToken_ = *created; // switching off hid it
        QPointer<AppSettings> settings(&settings_);
        QTimer::singleShot(0, this, [settings, enabled = enabledSetting_] {
            if (settings) {
                enabled.set(true);
            }
        });
    }
    refresh();
}

void EgressAPISectionView::copyExampleWithToken() {
    const EgressAPISettings& api = settings_.egressApi();
    if (api.authMode == EgressAuthenticationMode::none) {
        SettingsClipboard::copy(EgressSectionTexts::curlExample(api.port, api.authMode));
    } else {
        const std::optional<QString> token = tokenForCopying();
        if (!token) {
            return;
        }
        SettingsClipboard::copyConcealed(
            EgressSectionTexts::exampleWithToken(api.port, api.authMode, *token));
    }
    copyExample_->setIcon(tinted(QStringLiteral("checkmark"), Palette::green, this));
    QPointer<QToolButton> button(copyExample_);
    QPointer<QWidget> self(this);
    QTimer::singleShot(1500, this, [button, self] {
        if (button && self) {
            button->setIcon(tinted(QStringLiteral("doc.on.doc"), Palette::blue, self));
        }
    });
}

void EgressAPISectionView::openPortSheet() {
    if (sheet_) {
        return;
    }
    QPointer<AppSettings> settings(&settings_);
    sheet_ = new PortConflictSheet(
        portSetting_.get(),
        [settings, port = portSetting_](std::uint16_t chosen) {
            if (settings) {
                port.set(chosen);
            }
        },
        this);
    sheet_->setAttribute(Qt::WA_DeleteOnClose);
    sheet_->open();
}

} // namespace wf
