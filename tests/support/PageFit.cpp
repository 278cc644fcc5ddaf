#include "support/PageFit.h"

#include "UI/MainWindow/MainView.h"
#include "UI/MainWindow/WindowGeometryPolicy.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QLabel>
#include <QScrollBar>
#include <QStyle>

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
        if (widget->isWindow() || !widget->isVisibleTo(page) ||
            qobject_cast<QScrollBar*>(widget) != nullptr) {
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
    }
    return problems;
}

} // namespace wf::test
