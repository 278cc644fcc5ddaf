/*
 * Turns styled runs into formatted text in a QTextDocument and shows it in a text browser that
 * takes the height of its content instead of scrolling. setStyledText renders with the font and
 * palette the widget has at that moment, so a later change of either needs a new call. Clicked
 * links go to openLayerLink, not to the browser's own navigation.
 */
#include "UI/History/HistoryStyledTextView.h"

#include "UI/Components/Palette.h"
#include "UI/Components/PaletteColors.h"

#include <QDesktopServices>
#include <QTextCursor>
#include <QTextDocument>
#include <cmath>

namespace wf {

namespace {

constexpr PaletteColor accent = Palette::blue; // the link colour

QColor colorOf(StyledRun::Color color, const QPalette& palette) {
    switch (color) {
    // Two labels of one branch, not two branches alike.
    // NOLINTNEXTLINE(bugprone-branch-clone)
    case StyledRun::Color::none:
    case StyledRun::Color::primary:
        return toQColor(ControlColors::primary, palette);
    case StyledRun::Color::secondary:
        return toQColor(ControlColors::secondary, palette);
    case StyledRun::Color::red:
        return toQColor(Palette::red, palette);
    case StyledRun::Color::link:
        return toQColor(accent, palette);
    }
    return palette.color(QPalette::Text);
}

// Factor on the base font's point size: a title on a 12 pt base gets 12 × 0.85 = 10.2 pt.
double scaleOf(StyledRun::Style style) {
    switch (style) {
    case StyledRun::Style::title:
        return 0.85;
    case StyledRun::Style::subtitle:
    case StyledRun::Style::hint:
        return 0.78;
    case StyledRun::Style::plain:
    case StyledRun::Style::body:
        return 1.0;
    }
    return 1.0;
}

} // namespace

void renderStyledText(QTextDocument& document, const StyledText& text, const QFont& base,
                      const QPalette& palette) {
    document.clear();
    document.setDefaultFont(base);
    QTextCursor cursor(&document);
    for (const StyledRun& run : text) {
        QTextCharFormat format;
        QFont font = base;
        font.setPointSizeF(base.pointSizeF() * scaleOf(run.style));
        font.setWeight(run.style == StyledRun::Style::title ? QFont::DemiBold : QFont::Normal);
        format.setFont(font);
        // A plain run ignores its colour field and keeps the document's default text colour.
        if (run.style != StyledRun::Style::plain) {
            format.setForeground(colorOf(run.color, palette));
        }
        // Set after setFont, which writes strike-out and underline from the font as well and would
        // undo them.
        format.setFontStrikeOut(run.strike);
        format.setFontUnderline(run.underline);
        if (run.highlight) {
            format.setBackground(toQColor(Palette::yellow.withOpacity(0.28), palette));
        }
        if (!run.link.isEmpty()) {
            format.setAnchor(true);
            format.setAnchorHref(run.link);
        }
        cursor.insertText(run.text, format);
    }
}

// Hands on only web and mail links. A "file:" link or a relative one, whose scheme is empty,
// returns false without reaching the desktop.
bool openLayerLink(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme != QStringLiteral("http") && scheme != QStringLiteral("https") &&
        scheme != QStringLiteral("mailto")) {
        return false;
    }
    return QDesktopServices::openUrl(url);
}

HistoryStyledTextView::HistoryStyledTextView(QWidget* parent)
    : QTextBrowser(parent) {
    // Keeps a click from loading the target into this view; anchorClicked is still sent.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setReadOnly(true);
    setTabChangesFocus(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextInteractionFlags(Qt::TextBrowserInteraction);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
    document()->setDocumentMargin(0);
    connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl& url) { openLayerLink(url); });
}

void HistoryStyledTextView::setStyledText(const StyledText& text) {
    renderStyledText(*document(), text, font(), palette());
    updateGeometry();
}

// Lays the text out at the current width, or at 400 before there is one, and so changes the
// document's text width. A height of 57.2 gives 58 + 2 = 60.
QSize HistoryStyledTextView::sizeHint() const {
    QTextDocument* doc = document();
    const int width = viewport()->width() > 0 ? viewport()->width() : 400;
    doc->setTextWidth(width);
    return {width, static_cast<int>(std::ceil(doc->size().height())) + 2};
}

// The full height is also the minimum: with both scroll bars off, a lower view would cut the text.
QSize HistoryStyledTextView::minimumSizeHint() const {
    return {80, sizeHint().height()};
}

// A new width wraps the text differently, so the layout must ask for the height again.
void HistoryStyledTextView::resizeEvent(QResizeEvent* event) {
    QTextBrowser::resizeEvent(event);
    updateGeometry();
}

// Skips QTextBrowser's version, which steps from link to link, so Tab leaves the view at once.
bool HistoryStyledTextView::focusNextPrevChild(bool next) {
    return QWidget::focusNextPrevChild(next); // NOLINT(bugprone-parent-virtual-call)
}

} // namespace wf
