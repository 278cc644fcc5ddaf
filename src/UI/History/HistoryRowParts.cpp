/*
 * Builds the Qt widgets that history rows, popups and sheets are put together from. The small
 * factory functions make labels, icon buttons and the scrolling sheet body, and the widget classes
 * combine them in their constructors. Cards draw their own background by calling
 * paintHistoryCard() from paintEvent(), before the base class paints. RelativeTimeTicker runs its
 * timer for as long as some line is registered with setWatching(), and HistoryRowAppIcon keeps a
 * process-wide pixmap cache shared by its instances.
 */
#include "UI/History/HistoryRowParts.h"

#include "UI/Components/CardPainting.h"
#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SharedControls.h"
#include "UI/History/HistoryRowTexts.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QHash>
#include <QIcon>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTextStream>
#include <QTimer>
#include <QVBoxLayout>

namespace wf {

namespace {

constexpr PaletteColor pink = PaletteColor::rgb(1.0, 0.18, 0.33);
// Shared by the sample rate label, the placeholder app icon and the symbol of the empty view, so
// that they stay equally faint.
constexpr PaletteColor tertiary = PaletteColor::systemColor(PaletteColor::System::secondaryLabel, 0.7);

} // namespace

QLabel* makeHistoryLabel(const QString& text, const PaletteColor& color, double scale, bool bold,
                         QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // QLabel's default format guesses from the content whether a text is markup, so a dictated
    // "<b>" could vanish from view.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    // Scales the size the new label starts with, not a fixed one: a 10 pt font with 0.85 becomes
    // 8.5 pt.
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setBold(bold);
    label->setFont(font);
    CardPainting::tint(label, color);
    return label;
}

// Must be called from the widget's paintEvent(). The painter ends when this returns, which frees
// the widget for the painter QFrame::paintEvent() may open next.
void paintHistoryCard(QWidget* widget, const PaletteColor& fill, std::optional<PaletteColor> border,
                      int radius) {
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards, so that a one-pixel outline centred on the path fills whole pixels and
    // is not cut off. A 100x40 widget gets a 99x39 path, and its pen covers exactly 0 to 100.
    const QRectF rect = QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    // The colour is resolved on each paint, so a changed palette shows with the next repaint.
    painter.fillPath(path, toQColor(fill, widget->palette()));
    if (border) {
        painter.setPen(QPen(toQColor(*border, widget->palette()), 1));
        painter.drawPath(path);
    }
}

void setHistoryButtonSymbol(QAbstractButton* button, const QString& symbol, const PaletteColor& color) {
    button->setIcon(paletteSymbolIcon(symbol, color));
}

QToolButton* makeHistoryIconButton(const QString& symbol, const PaletteColor& color, const QString& tooltip,
                                   const QString& accessibleName, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    // A QToolButton takes focus by Tab alone unless told otherwise; this adds focus by click.
    button->setFocusPolicy(Qt::StrongFocus);
    button->setIconSize(QSize(16, 16));
    setHistoryButtonSymbol(button, symbol, color);
    button->setToolTip(tooltip);
    button->setAccessibleName(accessibleName.isEmpty() ? tooltip : accessibleName);
    return button;
}

// ---- HistoryPopup ----

HistoryPopup::HistoryPopup(QWidget* anchor, int width)
    : QFrame(anchor, Qt::Popup)
    , anchor_(anchor) {
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(width);
    // Closing only hides the popup, so it can be shown again. It is a child of its anchor and is
    // destroyed with it.
    setAttribute(Qt::WA_DeleteOnClose, false);
}

// Works in global coordinates on plain values, without touching a widget. On a 1920x1080 screen at
// the origin, an anchor at (1800, 1000), 30 high, with a 300x200 popup gives y 1030 at first; 1230
// exceeds 1080 and 800 is still on screen, so y becomes 800, and x is pulled back to 1620. The + 1
// is there because QRect::right() and bottom() name the last pixel inside.
QPoint HistoryPopup::placeBelow(const QPoint& anchorTopLeft, const QSize& anchorSize, const QSize& popupSize,
                                const QRect& screen) {
    QPoint at(anchorTopLeft.x(), anchorTopLeft.y() + anchorSize.height());
    // No room below: above the anchor, if there is room there.
    if (at.y() + popupSize.height() > screen.bottom() + 1 &&
        anchorTopLeft.y() - popupSize.height() >= screen.top()) {
        at.setY(anchorTopLeft.y() - popupSize.height());
    }
    // Never past the right or bottom edge; the left and top edges win when it is larger.
    at.setX(std::max(screen.left(), std::min(at.x(), screen.right() + 1 - popupSize.width())));
    // Also catches the case with room on neither side: the popup was left below and now slides up,
    // over the anchor if need be.
    at.setY(std::max(screen.top(), std::min(at.y(), screen.bottom() + 1 - popupSize.height())));
    return at;
}

void HistoryPopup::showBelowAnchor() {
    // Comes first because placeBelow() needs the final height to decide between below and above.
    adjustSize();
    // Without an anchor the popup is shown wherever it stands.
    if (anchor_) {
        const QPoint anchorAt = anchor_->mapToGlobal(QPoint(0, 0));
        const QScreen* screen = anchor_->screen();
        // With no screen known, the popup goes straight below the anchor with no clamping.
        move(screen != nullptr ? placeBelow(anchorAt, anchor_->size(), size(), screen->availableGeometry())
                               : anchorAt + QPoint(0, anchor_->height()));
    }
    show();
    activateWindow();
    // The popup is itself a link in the focus chain, so its successor is normally its first child.
    // The ancestor check keeps focus from going to a widget outside when the popup has no
    // children.
    if (QWidget* first = nextInFocusChain(); first != nullptr && isAncestorOf(first)) {
        first->setFocus(Qt::PopupFocusReason);
    }
}

// Tied to hiding rather than to close(), so listeners also hear of a plain hide().
void HistoryPopup::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    Q_EMIT closed();
}

// ---- RelativeTimeTicker ----

RelativeTimeTicker::RelativeTimeTicker(QObject* parent)
    : QObject(parent)
    , timer_(new QTimer(this)) {
    // Sets the period only; followWatchers() starts the timer once a line is watched.
    timer_->setInterval(std::chrono::seconds(60));
    connect(timer_, &QTimer::timeout, this, &RelativeTimeTicker::ticked);
}

// May be called repeatedly with the same value: the results of insert and erase tell whether
// anything changed, so a line never gets a second destroyed connection.
void RelativeTimeTicker::setWatching(QObject* line, bool watching) {
    if (watching && watchers_.insert(line).second) {
        // When destroyed is emitted, the line's own class part is already gone. The pointer
        // therefore serves only as a key to erase and is not dereferenced.
        connect(line, &QObject::destroyed, this, [this, line] {
            watchers_.erase(line);
            followWatchers();
        });
    } else if (!watching && watchers_.erase(line) > 0) {
        // Drops the destroyed connection as well, or watching the line again later would add a
        // second one.
        QObject::disconnect(line, nullptr, this, nullptr);
    }
    followWatchers();
}

// Starts the timer only when it is idle, because start() on a running QTimer begins the interval
// anew. A line appearing 50 seconds into a minute would otherwise push the next tick back to
// second 110.
void RelativeTimeTicker::followWatchers() {
    if (watchers_.empty()) {
        timer_->stop();
    } else if (!timer_->isActive()) {
        timer_->start();
    }
}

bool RelativeTimeTicker::isRunning() const {
    return timer_->isActive();
}

// ---- EntryFavoriteToggle ----

EntryFavoriteToggle::EntryFavoriteToggle(QWidget* parent)
    : QToolButton(parent) {
    setAutoRaise(true);
    setFocusPolicy(Qt::StrongFocus);
    setIconSize(QSize(14, 14));
    setFavorite(false);
}

// Only shows the given state: it emits nothing and does not toggle by itself, so whoever handles
// the click calls it with the new value.
void EntryFavoriteToggle::setFavorite(bool isFavorite) {
    isFavorite_ = isFavorite;
    setHistoryButtonSymbol(this, isFavorite ? QStringLiteral("heart.fill") : QStringLiteral("heart"),
                           isFavorite ? pink : ControlColors::secondary);
    setToolTip(HistoryRowTexts::favoriteTooltip(isFavorite));
    // Reads back the tooltip, so it has to follow setToolTip().
    setAccessibleName(toolTip());
}

// ---- HistoryRowAudioDeviceBlock ----

HistoryRowAudioDeviceBlock::HistoryRowAudioDeviceBlock(const HistoryRowDeviceData& device, QWidget* parent)
    : QFrame(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(4);
    row->addWidget(makeSymbolLabel(QStringLiteral("mic.fill"), ControlColors::secondary, 9, this));
    name_ = makeHistoryLabel(device.name, ControlColors::secondary, 0.85, true, this);
    row->addWidget(name_);
    // badge_ and rate_ stay null when there is nothing to show, so callers of defaultBadge() and
    // rateLabel() have to expect null.
    if (device.wasDefault) {
        badge_ = new EngineBadge(QStringLiteral("Systemstandard"), ControlColors::secondary, this);
        row->addWidget(badge_);
    }
    row->addStretch(1);
    if (device.sampleRate) {
        rate_ = makeHistoryLabel(*device.sampleRate, tertiary, 0.8, false, this);
        // Digits of equal width.
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // The fixed font comes with the system's size; taking over the label's keeps the 0.8 scale
        // set just before.
        font.setPointSizeF(rate_->font().pointSizeF());
        rate_->setFont(font);
        row->addWidget(rate_);
    }
}

void HistoryRowAudioDeviceBlock::paintEvent(QPaintEvent* event) {
    paintHistoryCard(this, ControlColors::secondary.withOpacity(0.06), std::nullopt, 6);
    QFrame::paintEvent(event);
}

// ---- HistoryRowTextBlock ----

HistoryRowTextBlock::HistoryRowTextBlock(Kind kind, const QString& text, QWidget* parent)
    : QFrame(parent)
    , kind_(kind)
    , stored_(text) {
    const bool isCorrection = kind == Kind::correction;
    const PaletteColor color = isCorrection ? Palette::green : ControlColors::secondary;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(4);
    auto* header = new QHBoxLayout();
    header->setSpacing(4);
    header->addWidget(makeSymbolLabel(isCorrection ? QStringLiteral("pencil") : QStringLiteral("text.bubble"),
                                      color, 9, this));
    header->addStretch(1);
    copy_ = makeHistoryIconButton(
        QStringLiteral("doc.on.doc"), ControlColors::secondary, QStringLiteral("Kopieren"),
        isCorrection ? QStringLiteral("Korrektur kopieren") : QStringLiteral("Kommentar kopieren"), this);
    header->addWidget(copy_);
    column->addLayout(header);
    // Label and text in one selectable run; the text is data, never markup.
    const QString label = isCorrection ? QStringLiteral("Deine Korrektur") : QStringLiteral("Dein Kommentar");
    text_ = new QLabel(this);
    text_->setTextFormat(Qt::RichText);
    // Escaping comes before the line breaks are put in, or the "<br>" tags would be escaped too:
    // "a<b", newline, "c" becomes "a&lt;b<br>c". All three values go into one arg() call, which
    // replaces in a single pass, so a "%1" inside the user's text stays as typed.
    text_->setText(QStringLiteral("<span style=\"color:%1;font-weight:600;font-size:small\">%2</span><br>%3")
                       .arg(toQColor(color, palette()).name(), label,
                            stored_.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"))));
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text_->setAccessibleName(label);
    column->addWidget(text_);
    // Copies the stored text, not the label's, so neither the heading nor the markup reaches the
    // clipboard.
    connect(copy_, &QToolButton::clicked, this, [this] { QGuiApplication::clipboard()->setText(stored_); });
}

void HistoryRowTextBlock::paintEvent(QPaintEvent* event) {
    paintHistoryCard(
        this, kind_ == Kind::correction ? Palette::greenSoft : ControlColors::secondary.withOpacity(0.06),
        std::nullopt, 6);
    QFrame::paintEvent(event);
}

// ---- HistoryRowAppIcon ----

std::optional<QString> HistoryRowAppIcon::iconNameFor(const QString& bundleID, const QStringList& folders) {
    // The ID becomes part of a file name below, so one with a slash, a leading dot or other
    // foreign characters ends the search here.
    if (!HistoryRowTexts::isDesktopFileID(bundleID)) {
        return std::nullopt;
    }
    // The order of folders decides: the standard list starts with the user's own folder, so an
    // entry there wins over a system-wide one.
    const QStringList searched =
        folders.isEmpty() ? QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation) : folders;
    // Returns the icon of one desktop file. With wmClass null the file counts by its name alone;
    // otherwise its StartupWMClass must match exactly, including case.
    const auto readIcon = [](const QString& path, const QString* wmClass) -> std::optional<QString> {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            return std::nullopt;
        }
        QTextStream in(&file);
        bool inEntry = false;
        QString icon;
        QString startupClass;
        while (!in.atEnd()) {
            const QString line = in.readLine().trimmed();
            if (line.startsWith(QLatin1Char('['))) {
                // Other groups, such as those for desktop actions, can carry an Icon of their own,
                // which must not replace the application's.
                inEntry = line == QStringLiteral("[Desktop Entry]");
                continue;
            }
            if (!inEntry) {
                continue;
            }
            if (line.startsWith(QStringLiteral("Icon="))) {
                icon = line.mid(5).trimmed();
            } else if (line.startsWith(QStringLiteral("StartupWMClass="))) {
                startupClass = line.mid(15).trimmed();
            }
        }
        // An entry without an icon is no match, so the search goes on to the next file.
        if (icon.isEmpty() || (wmClass != nullptr && startupClass != *wmClass)) {
            return std::nullopt;
        }
        return icon;
    };
    // First by file name, which opens at most one file per folder.
    for (const QString& folder : searched) {
        if (auto icon = readIcon(QDir(folder).filePath(bundleID + QStringLiteral(".desktop")), nullptr)) {
            return icon;
        }
    }
    // Then by window class. This may read every desktop file in the folders, which is why the
    // constructor keeps the outcome.
    for (const QString& folder : searched) {
        const auto files = QDir(folder).entryList({QStringLiteral("*.desktop")}, QDir::Files);
        for (const QString& name : files) {
            if (auto icon = readIcon(QDir(folder).filePath(name), &bundleID)) {
                return icon;
            }
        }
    }
    return std::nullopt;
}

HistoryRowAppIcon::HistoryRowAppIcon(const std::optional<QString>& bundleID, const QPalette& palette) {
    if (bundleID) {
        // Misses are kept too, as null pixmaps, so an application without a usable icon is not
        // searched for again with each row.
        static QHash<QString, QPixmap> icons;
        auto known = icons.constFind(*bundleID);
        if (known == icons.cend()) {
            QPixmap drawn;
            if (const std::optional<QString> name = iconNameFor(*bundleID)) {
                // An absolute path is allowed by the desktop-entry format.
                const QIcon icon = QDir::isAbsolutePath(*name) ? QIcon(*name) : QIcon::fromTheme(*name);
                if (!icon.isNull()) {
                    drawn = icon.pixmap(kSide, kSide);
                }
            }
            // The iterator is taken anew from insert(), since inserting invalidates the one found
            // before.
            known = icons.insert(*bundleID, drawn);
        }
        if (!known->isNull()) {
            pixmap_ = *known;
            fallback_ = false;
            return;
        }
    }
    // Drawn for each instance and not cached, because its tint depends on the palette passed in.
    pixmap_ = tintedSymbol(QStringLiteral("app.dashed"), toQColor(tertiary, palette), 24);
}

// ---- EmptyHistoryView ----

EmptyHistoryView::EmptyHistoryView(const QString& hint, QWidget* parent)
    : QFrame(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(8);
    auto* symbol = new QLabel(this);
    setTintedSymbol(symbol, QStringLiteral("text.bubble"), tertiary, 36);
    symbol->setAlignment(Qt::AlignCenter);
    column->addWidget(symbol);
    auto* title = makeHistoryLabel(QStringLiteral("Noch kein Diktat aufgezeichnet"), ControlColors::primary,
                                   1.1, true, this);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    hint_ = makeHistoryLabel(hint, ControlColors::secondary, 1.0, false, this);
    hint_->setAlignment(Qt::AlignCenter);
    // Lets a long hint break into lines instead of forcing the card wider.
    hint_->setWordWrap(true);
    column->addWidget(hint_);
}

void EmptyHistoryView::paintEvent(QPaintEvent* event) {
    paintHistoryCard(this, Palette::controlBackground.withOpacity(0.6), std::nullopt, 10);
    QFrame::paintEvent(event);
}

// The sheet must not have a layout yet, as this installs one. Widgets added to the returned column
// scroll; widgets added to the sheet's own layout stay in place.
QVBoxLayout* makeHistorySheetColumn(QDialog& sheet, const QString& title, QSize minimum) {
    sheet.setWindowTitle(title);
    sheet.setWindowModality(Qt::WindowModal);
    sheet.setMinimumSize(minimum);
    auto* outer = new QVBoxLayout(&sheet);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(&sheet);
    // Makes the content follow the viewport's width and grow as the caller fills the column after
    // this returns.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Keeps the scroll area itself out of the Tab order, so that focus moves between the controls.
    scroll->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    scroll->setWidget(content);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(24);
    return column;
}

} // namespace wf
