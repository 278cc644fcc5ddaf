#include "UI/Components/QuitReportWindow.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace wf {

QuitReportWindow::QuitReportWindow(UnfocusedWindowRule rule)
    : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint)
    , rule_(std::move(rule)) {
    // Not activated by appearing: a dictation still finishing pastes into the
    // window that had the focus. The user can still activate it to answer
    // it with the keyboard.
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
    ok_ = buttons->button(QDialogButtonBox::Ok);
    ok_->setText(QStringLiteral("OK"));
    ok_->setFocusPolicy(Qt::StrongFocus);
    // Enter presses it, as in a dialog.
    ok_->setAutoDefault(true);
    ok_->setDefault(true);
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
    // The focus the window gives to the keyboard once it is activated, shown
    // by the style's focus ring: the window is answered by keyboard, and
    // styles draw the ring only once the keyboard moved the focus.
    ok_->setFocus();
    setAttribute(Qt::WA_KeyboardFocusChange);
}

void QuitReportWindow::present(const QString& headline, const QString& text) {
    const bool changed = headline_->text() != headline || text_->text() != text;
    headline_->setText(headline);
    text_->setText(text);
    if (dismissed_) {
        return;
    }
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
    adjustSize();
    if (!placed_) {
        if (const QScreen* screen = QGuiApplication::primaryScreen(); screen != nullptr) {
            QRect frame = rect();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
        placed_ = true;
    }
    if (rule_) {
        rule_(windowTitle());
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

void QuitReportWindow::keyPressEvent(QKeyEvent* event) {
    // Enter anywhere in the window (the focus may rest on the selectable
    // text) and Escape answer it like "OK".
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        ok_->click();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

} // namespace wf
