#include "UI/Components/QuitReportWindow.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace wf {

QuitReportWindow::QuitReportWindow()
    // Never takes the focus: a dictation still finishing pastes into the
    // window that had it.
    : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setObjectName(QStringLiteral("quitReportWindow"));
    setWindowTitle(QString::fromUtf8(windowTitleText));
    setAccessibleName(QString::fromUtf8(windowTitleText));
    setAttribute(Qt::WA_DeleteOnClose, false);

    headline_ = new QLabel(this);
    QFont bold = headline_->font();
    bold.setBold(true);
    headline_->setFont(bold);
    headline_->setWordWrap(true);
    text_ = new QLabel(this);
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text_->setTextFormat(Qt::PlainText);
    headline_->setTextFormat(Qt::PlainText);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QWidget::close);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 14);
    layout->setSpacing(10);
    layout->addWidget(headline_);
    layout->addWidget(text_);
    layout->addStretch(1);
    layout->addWidget(buttons);
    // Wide enough for the longest report in a few lines at any font size.
    setMinimumWidth(fontMetrics().averageCharWidth() * 60);
}

void QuitReportWindow::present(const QString& headline, const QString& text) {
    const bool changed = headline_->text() != headline || text_->text() != text;
    headline_->setText(headline);
    text_->setText(text);
    if (isVisible()) {
        // A longer text gets the lines it needs; the window never shrinks
        // under the user's eyes.
        if (changed && layout() != nullptr) {
            const int needed = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width())
                                                             : layout()->totalSizeHint().height();
            if (needed > height()) {
                resize(width(), needed);
            }
        }
        return;
    }
    dismissed_ = false;
    adjustSize();
    if (!placed_) {
        if (const QScreen* screen = QGuiApplication::primaryScreen(); screen != nullptr) {
            QRect frame = rect();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
        placed_ = true;
    }
    show();
    raise();
}

QString QuitReportWindow::headline() const {
    return headline_->text();
}

QString QuitReportWindow::text() const {
    return text_->text();
}

void QuitReportWindow::closeEvent(QCloseEvent* event) {
    dismissed_ = true;
    QWidget::closeEvent(event);
}

} // namespace wf
