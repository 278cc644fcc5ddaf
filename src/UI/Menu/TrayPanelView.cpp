/*
 * Lays out the tray panel once and afterwards only changes its contents. The constructor creates
 * the widgets and keeps pointers to those whose text, colour or visibility can change. follow()
 * then pulls the current values from panel_ and writes them into these widgets. It runs once at
 * the end of construction, again on the model's change signals, and when the icon reflector
 * reports a new icon. User input goes the other way: the buttons and the live-pill switch call
 * actions on panel_ and leave the redraw to the model's signals.
 */
#include "UI/Menu/TrayPanelView.h"

#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControlWidgets.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>

namespace wf {

namespace {

// Never goes below 7 points, so small factors stay readable: a 9 point base at 0.75 gives 6.75 and
// is raised to 7. The floor also covers a base font sized in pixels, whose pointSizeF() is -1. The
// base's own weight is replaced, by Normal unless the caller names another.
QFont scaledFont(const QFont& base, double factor, QFont::Weight weight = QFont::Normal) {
    QFont font = base;
    font.setPointSizeF(std::max(7.0, base.pointSizeF() * factor));
    font.setWeight(weight);
    return font;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// The layout has no parent yet; the caller must add it to another layout, which then owns it. Zero
// margins let rows line up with each other inside the padded column.
QHBoxLayout* row(int spacing = 4) {
    auto* layout = new QHBoxLayout();
    layout->setSpacing(spacing);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

} // namespace

// panel_ keeps a reference to the model, so the model must outlive this view. The quick settings
// factory is used only during construction and is not stored, unlike iconSource, which follow()
// calls again on each refresh.
TrayPanelView::TrayPanelView(TrayModel& model, std::function<void()> quit,
                             const QuickSettingsFactory& quickSettings, std::function<QIcon()> iconSource,
                             QWidget* parent)
    : QWidget(parent)
    , panel_(model, std::move(quit))
    , iconSource_(std::move(iconSource)) {
    setObjectName(QStringLiteral("TrayPanelView"));
    setFixedWidth(340);
    auto* column = new QVBoxLayout(this);
    // No side margins here, so that the dividers reach both edges. Sections that need an inset go
    // through padded, which adds 16 on each side and leaves 308 of the 340 pixels for content.
    column->setContentsMargins(0, 16, 0, 16);
    column->setSpacing(16);
    const auto padded = [column](QLayout* inner) {
        auto* box = new QHBoxLayout();
        box->setContentsMargins(16, 0, 16, 0);
        box->addLayout(inner);
        column->addLayout(box);
    };

    // Header.
    auto* header = row(8);
    // The fixed size keeps the header from shifting when follow() has no icon and sets an empty
    // pixmap.
    icon_ = new QLabel(this);
    icon_->setFixedSize(32, 32);
    header->addWidget(icon_);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(4);
    auto* titleRow = row();
    auto* name = new QLabel(TrayPanelModel::appName(), this);
    name->setFont(scaledFont(font(), 1.1, QFont::Bold));
    titleRow->addWidget(name);
    auto* version = new QLabel(TrayPanelModel::versionText(), this);
    version->setFont(scaledFont(font(), 0.75));
    version->setForegroundRole(QPalette::PlaceholderText);
    // The build number grows with every change: where the row runs out of
    // room, the version breaks before it rather than cutting the name.
    version->setWordWrap(true);
    titleRow->addWidget(version);
    titleRow->addStretch(1);
    // The members hold dots as plain QWidget pointers, and follow() casts them back to StatusDot
    // without a check. Whatever is stored in a dot member must therefore be created as a
    // StatusDot.
    auto* badgeDot = new StatusDot(8, this);
    badgeDot_ = badgeDot;
    titleRow->addWidget(badgeDot_);
    badgeText_ = new QLabel(this);
    badgeText_->setObjectName(QStringLiteral("stateBadge"));
    badgeText_->setFont(scaledFont(font(), 0.85, QFont::Medium));
    badgeText_->setForegroundRole(QPalette::PlaceholderText);
    // In a larger font the row runs out of room: the badge wraps rather than
    // cutting the name and version short.
    badgeText_->setWordWrap(true);
    titleRow->addWidget(badgeText_);
    titles->addLayout(titleRow);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("statusText"));
    status_->setWordWrap(true);
    status_->setFont(scaledFont(font(), 0.9));
    status_->setForegroundRole(QPalette::PlaceholderText);
    titles->addWidget(status_);
    header->addLayout(titles, 1);
    padded(header);

    column->addWidget(divider(this));

    // Health section.
    auto* health = new QVBoxLayout();
    health->setSpacing(4);
    // Only the title is taken from the row here, since it does not change; dot, label and detail
    // stay blank until follow() fills them.
    engine_ = addHealthRow(health, panel_.engineRow().title);
    smoothing_ = addHealthRow(health, panel_.smoothingRow().title);
    {
        auto* ramRow = row();
        auto* title = new QLabel(QStringLiteral("RAM"), this);
        title->setFont(scaledFont(font(), 0.85, QFont::DemiBold));
        title->setForegroundRole(QPalette::PlaceholderText);
        title->setFixedWidth(healthTitleWidth(title->font()));
        ramRow->addWidget(title);
        auto* spacerDot = new StatusDot(8, this); // invisible, keeps the column aligned
        ramRow->addWidget(spacerDot);
        ram_ = new QLabel(this);
        ram_->setObjectName(QStringLiteral("ramLine"));
        ram_->setFont(scaledFont(font(), 0.85));
        ramRow->addWidget(ram_);
        ramRow->addStretch(1);
        health->addLayout(ramRow);
    }
    padded(health);

    // Builds one optional line and hands its parts back through the reference parameters. Icon,
    // dot and text share a container widget, so hiding the container removes the whole line and
    // its share of the column spacing. The container brings its own side margins because it is
    // added straight to the column.
    const auto statusRow = [this, &padded](const QString& iconName, QWidget*& container, QWidget*& dot,
                                           QLabel*& text) {
        container = new QWidget(this);
        auto* layout = new QHBoxLayout(container);
        layout->setContentsMargins(16, 0, 16, 0);
        layout->setSpacing(4);
        auto* symbol = new QLabel(container);
        // An icon theme without this name yields an empty pixmap; the line then shows just its dot
        // and text.
        symbol->setPixmap(QIcon::fromTheme(iconName).pixmap(12, 12));
        layout->addWidget(symbol);
        dot = new StatusDot(8, container);
        layout->addWidget(dot);
        text = new QLabel(container);
        text->setFont(scaledFont(font(), 0.85));
        text->setForegroundRole(QPalette::PlaceholderText);
        layout->addWidget(text);
        layout->addStretch(1);
        (void)padded;
    };
    statusRow(QStringLiteral("network-wireless"), egressRow_, egressDot_, egressText_);
    egressText_->setObjectName(QStringLiteral("egressLine"));
    column->addWidget(egressRow_);
    statusRow(QStringLiteral("network-transmit"), liveRow_, liveDot_, liveText_);
    liveText_->setObjectName(QStringLiteral("liveStreamLine"));
    column->addWidget(liveRow_);
    statusRow(QStringLiteral("input-keyboard"), hotkeyRow_, hotkeyDot_, hotkeyText_);
    hotkeyText_->setObjectName(QStringLiteral("hotkeyLimitLine"));
    hotkeyText_->setWordWrap(true);
    hotkeyRow_->setVisible(false); // shown only while the hotkey hears less than every window
    column->addWidget(hotkeyRow_);

    livePill_ = new QCheckBox(QStringLiteral("Live-Pille"), this);
    livePill_->setObjectName(QStringLiteral("livePillToggle"));
    livePill_->setFont(scaledFont(font(), 0.85));
    // Listens to clicked rather than toggled: follow() calls setChecked(), which can emit toggled
    // but not clicked. A refresh from the model is thus not sent back to it as if the user had
    // flipped the switch.
    connect(livePill_, &QCheckBox::clicked, this, [this](bool on) { panel_.setLivePill(on); });
    {
        auto* box = row();
        box->addWidget(livePill_);
        box->addStretch(1);
        padded(box);
    }

    column->addWidget(divider(this));
    // Both the factory and its result may be null. The second divider is added only along with a
    // widget, so two dividers never end up next to each other.
    if (quickSettings) {
        if (QWidget* settings = quickSettings(this)) {
            column->addWidget(settings);
            column->addWidget(divider(this));
        }
    }

    // Actions.
    auto* actions = new QVBoxLayout();
    actions->setSpacing(8);
    // The action is a template parameter because each lambda passed in has its own type. An empty
    // key sequence means no shortcut, as for "Neu starten".
    const auto button = [this](const QString& text, const QKeySequence& shortcut, auto action) {
        auto* b = new QPushButton(text, this);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        if (!shortcut.isEmpty()) {
            b->setShortcut(shortcut);
        }
        connect(b, &QPushButton::clicked, this, action);
        return b;
    };
    auto* top = row(8);
    top->addWidget(button(QStringLiteral("Dashboard"), QKeySequence(Qt::CTRL | Qt::Key_0),
                          [this]() { panel_.showDashboard(); }));
    top->addWidget(button(QString::fromUtf8("Einstellungen…"), QKeySequence(Qt::CTRL | Qt::Key_Comma),
                          [this]() { panel_.showSettings(); }));
    actions->addLayout(top);
    actions->addWidget(divider(this));
    auto* bottom = row(8);
    bottom->addWidget(button(QStringLiteral("Neu starten"), QKeySequence(), [this]() { panel_.relaunch(); }));
    bottom->addWidget(
        button(QStringLiteral("Beenden"), QKeySequence(Qt::CTRL | Qt::Key_Q), [this]() { panel_.quit(); }));
    actions->addLayout(bottom);
    padded(actions);

    connect(&model, &TrayModel::contentChanged, this, &TrayPanelView::follow);
    connect(&model, &TrayModel::stateChanged, this, &TrayPanelView::follow);
    // The pointer is read once, so a reflector has to be set on the model before this view is
    // built for its signal to arrive. The signal matters because the header shows the icon that
    // iconSource_ returns, which can change apart from the model's texts.
    if (model.taskbarReflector) {
        connect(model.taskbarReflector, &TaskbarIconReflector::iconApplied, this, &TrayPanelView::follow);
    }
    follow();
}

// The health rows are separate layouts, so a common title width is what puts their dots in one
// column. If the widest title measures 50, 54 is below the minimum and the result is 64; if it
// measures 70, the result is 74. A new row's title belongs in this list too.
int TrayPanelView::healthTitleWidth(const QFont& titleFont) {
    // 64 wide, or as wide as the longest title needs in a larger font.
    const QFontMetrics metrics(titleFont);
    int width = 64;
    for (const QString& title :
         {QStringLiteral("Engine"), QString::fromUtf8("Glättung"), QStringLiteral("RAM")}) {
        width = std::max(width, metrics.horizontalAdvance(title) + 4);
    }
    return width;
}

// The returned pointers do not own anything; the widgets are children of this view. The stretch
// between label and detail pushes the detail to the right edge.
TrayPanelView::HealthRowWidgets TrayPanelView::addHealthRow(QVBoxLayout* column, const QString& title) {
    HealthRowWidgets widgets;
    auto* layout = row();
    auto* titleLabel = new QLabel(title, this);
    titleLabel->setFont(scaledFont(font(), 0.85, QFont::DemiBold));
    titleLabel->setForegroundRole(QPalette::PlaceholderText);
    titleLabel->setFixedWidth(healthTitleWidth(titleLabel->font()));
    layout->addWidget(titleLabel);
    widgets.dot = new StatusDot(8, this);
    layout->addWidget(widgets.dot);
    widgets.label = new QLabel(this);
    widgets.label->setFont(scaledFont(font(), 0.85));
    layout->addWidget(widgets.label);
    layout->addStretch(1);
    widgets.detail = new QLabel(this);
    widgets.detail->setFont(scaledFont(font(), 0.85));
    widgets.detail->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(widgets.detail);
    column->addLayout(layout);
    return widgets;
}

// A row without detail has its label hidden and also emptied, so no earlier detail lingers. The
// dot colour is resolved against the palette in force at this call.
void TrayPanelView::fillHealthRow(const HealthRowWidgets& row, const TrayPanelModel::HealthRow& data) {
    static_cast<StatusDot*>(row.dot)->setColor(toQColor(TrayPanelModel::tintColor(data.tint), palette()));
    row.label->setText(data.label);
    row.detail->setVisible(data.detail.has_value());
    row.detail->setText(data.detail.value_or(QString()));
}

// Rewrites everything without comparing old and new values, so it may be called at any time and
// any number of times, and several signals for one change do no harm.
void TrayPanelView::follow() {
    const QIcon icon = iconSource_ ? iconSource_() : QIcon();
    icon_->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(32, 32));
    const auto badge = panel_.stateBadge();
    static_cast<StatusDot*>(badgeDot_)->setColor(toQColor(badge.color, palette()));
    badgeText_->setText(badge.label);
    status_->setText(panel_.statusText());
    fillHealthRow(engine_, panel_.engineRow());
    fillHealthRow(smoothing_, panel_.smoothingRow());
    ram_->setText(panel_.ramText());
    const auto egress = panel_.egressRow();
    // A hidden line keeps its old text, which nobody sees: when the line returns, the new text is
    // set in this same call, before the next repaint.
    egressRow_->setVisible(egress.has_value());
    if (egress) {
        egressText_->setText(egress->text);
        static_cast<StatusDot*>(egressDot_)->setColor(toQColor(egress->dotColor, palette()));
    }
    const auto live = panel_.liveStreamRow();
    liveRow_->setVisible(live.has_value());
    if (live) {
        liveText_->setText(live->text);
        static_cast<StatusDot*>(liveDot_)->setColor(toQColor(live->dotColor, palette()));
    }
    const auto hotkey = panel_.hotkeyRow();
    hotkeyRow_->setVisible(hotkey.has_value());
    if (hotkey) {
        hotkeyText_->setText(hotkey->text);
        static_cast<StatusDot*>(hotkeyDot_)->setColor(toQColor(hotkey->dotColor, palette()));
    }
    livePill_->setVisible(panel_.livePillToggleVisible());
    livePill_->setChecked(panel_.livePillOn());
}

} // namespace wf
