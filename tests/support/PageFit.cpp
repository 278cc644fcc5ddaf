#include "support/PageFit.h"

#include "UI/Components/TextFit.h"
#include "UI/MainWindow/MainView.h"
#include "UI/MainWindow/WindowGeometryPolicy.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLayoutItem>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace wf::test {

namespace {

QString describe(const QWidget* widget) {
    QString name = QString::fromLatin1(widget->metaObject()->className());
    if (!widget->objectName().isEmpty()) {
        name += QStringLiteral(" \"") + widget->objectName() + QLatin1Char('"');
    }
    if (const auto* label = qobject_cast<const QLabel*>(widget);
        label != nullptr && !label->text().isEmpty()) {
        name += QStringLiteral(" „") + label->text().left(40) + QStringLiteral("“");
    }
    return name;
}

// The right edge (in `page`'s coordinates) up to which `widget` is seen: the
// page's, or that of the view of the innermost scroll area it scrolls in.
int visibleRight(const QWidget* widget, const QWidget* page) {
    for (const QWidget* at = widget->parentWidget(); at != nullptr && at != page; at = at->parentWidget()) {
        if (const auto* area = qobject_cast<const QAbstractScrollArea*>(at->parentWidget());
            area != nullptr && at == area->viewport()) {
            return at->mapTo(page, QPoint(at->width(), 0)).x();
        }
    }
    return page->width();
}

// The widest word (or number) of a wrapped label's text in the label's
// font; 0 for rich text.
int widestUnbreakable(const QLabel* label) {
    const QString text = label->text();
    if (label->textFormat() == Qt::RichText ||
        (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text))) {
        return 0;
    }
    const QFontMetricsF metrics(label->font());
    return static_cast<int>(std::floor(TextFit::widestUnbreakable(
        text, [&metrics](const QString& piece) { return metrics.horizontalAdvance(piece); })));
}

// A control the user types into, picks from or presses.
bool isControl(const QWidget* widget) {
    return qobject_cast<const QAbstractButton*>(widget) != nullptr ||
           qobject_cast<const QComboBox*>(widget) != nullptr ||
           qobject_cast<const QLineEdit*>(widget) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(widget) != nullptr ||
           (qobject_cast<const QAbstractSlider*>(widget) != nullptr &&
            qobject_cast<const QScrollBar*>(widget) == nullptr);
}

// The narrowest a layout may make `widget`: its minimum width or minimum
// size hint as its size policy reads them, within its maximum width.
int narrowestInALayout(QWidget* widget) {
    return QWidgetItem(widget).minimumSize().width();
}

// The room a line edit has for its text: its contents less the frame, the
// text margins and the edit's own two pixels at either side.
int textRoom(const QLineEdit* edit) {
    const int frame =
        edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit) : 0;
    const QMargins margins = edit->textMargins();
    return edit->contentsRect().width() - 2 * frame - margins.left() - margins.right() - 2 * 2;
}

} // namespace

int narrowestPageWidth() {
    return WindowGeometryPolicy::minContent.width() - MainView::sidebarWidth -
           QApplication::style()->pixelMetric(QStyle::PM_SplitterWidth);
}

void inNormalAndLargerFont(const std::function<void(double scale)>& check) {
    const QFont original = QApplication::font();
    for (const double scale : {1.0, 1.25}) {
        QFont font = original;
        font.setPointSizeF(original.pointSizeF() * scale);
        QApplication::setFont(font);
        check(scale);
    }
    QApplication::setFont(original);
}

QStringList cutOffAtTheRight(QWidget* page) {
    QStringList problems;
    for (QWidget* widget : page->findChildren<QWidget*>()) {
        if (widget->isWindow() || !widget->isVisibleTo(page)) {
            continue;
        }
        if (const auto* bar = qobject_cast<QScrollBar*>(widget)) {
            // A page that must be scrolled sideways is not seen whole.
            if (bar->orientation() == Qt::Horizontal && bar->maximum() > bar->minimum()) {
                problems << QStringLiteral("%1 scrolls sideways by %2 px")
                                .arg(describe(bar->parentWidget() != nullptr ? bar->parentWidget() : bar))
                                .arg(bar->maximum() - bar->minimum());
            }
            continue;
        }
        const int right = widget->mapTo(page, QPoint(widget->width(), 0)).x();
        const int limit = visibleRight(widget, page);
        if (right > limit) {
            problems << QStringLiteral("%1 reaches %2 px past the edge (%3 wide)")
                            .arg(describe(widget))
                            .arg(right - limit)
                            .arg(widget->width());
        }
        if (const auto* label = qobject_cast<const QLabel*>(widget);
            label != nullptr && !label->wordWrap() && !label->text().isEmpty() &&
            label->width() < label->minimumSizeHint().width()) {
            problems << QStringLiteral("%1 is cut: %2 of %3 px")
                            .arg(describe(widget))
                            .arg(label->width())
                            .arg(label->minimumSizeHint().width());
        }
        // A control squeezed below the narrowest its layout would give it:
        // its label, choice or frame is cut.
        if (isControl(widget) && widget->sizePolicy().horizontalPolicy() != QSizePolicy::Ignored) {
            if (const int narrowest = narrowestInALayout(widget); widget->width() < narrowest) {
                problems << QStringLiteral("%1 is squeezed: %2 of %3 px")
                                .arg(describe(widget))
                                .arg(widget->width())
                                .arg(narrowest);
            }
        }
        // An empty field narrower than its prompt shows it cut ("S…" for "Suchen…").
        if (const auto* edit = qobject_cast<const QLineEdit*>(widget);
            edit != nullptr && edit->text().isEmpty() && !edit->placeholderText().isEmpty()) {
            const int needed = static_cast<int>(
                std::ceil(QFontMetricsF(edit->font()).horizontalAdvance(edit->placeholderText())));
            if (const int room = textRoom(edit); room < needed) {
                problems << QStringLiteral("%1 „%2“ cuts its prompt: %3 of %4 px (%5 wide)")
                                .arg(describe(widget), edit->placeholderText())
                                .arg(room)
                                .arg(needed)
                                .arg(edit->width());
            }
        }
        // A wrapped label breaks between words, never inside one: a word
        // wider than the label is cut ("3.382" shown as "3.").
        // (A label that offers its whole text as tool tip is cut on purpose.)
        if (const auto* label = qobject_cast<const QLabel*>(widget); label != nullptr && label->wordWrap() &&
                                                                     !label->text().isEmpty() &&
                                                                     label->toolTip() != label->text()) {
            const int room =
                label->contentsRect().width() - 2 * label->margin() - std::max(label->indent(), 0);
            if (const int word = widestUnbreakable(label); word > room) {
                problems << QStringLiteral("%1 cuts a word: %2 of %3 px")
                                .arg(describe(widget))
                                .arg(room)
                                .arg(word);
            }
        }
    }
    return problems;
}

} // namespace wf::test
