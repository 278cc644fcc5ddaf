/*
 * Shows a dictation result in a window-modal dialog with an editor, a copy and a close button and
 * a green confirmation that fades in and out. Text and actions belong to a
 * ResultFallbackSheetModel, created first because the title, the subtitle and the editor's content
 * come from it. Edits go back to the model, so that copying takes the edited text. The model
 * answers a copy with copiedHintChanged, which showHint turns into a fade. Closing, by button or
 * by reject(), goes through the model to the caller's onClose.
 */
#include "UI/Components/ResultFallbackSheet.h"

#include "UI/Components/PaletteColors.h"

#include <QApplication>
#include <QClipboard>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace wf {

ResultFallbackSheet::ResultFallbackSheet(ResultFallbackPayload payload,
                                         std::function<void(const QString&)> onCopy,
                                         std::function<void()> onClose, QWidget* parent,
                                         std::shared_ptr<Scheduler> scheduler)
    : QDialog(parent) {
    // The sheet is the model's QObject parent, so model_ is a plain pointer that is not deleted by
    // hand. A null scheduler is passed on as it is; the model then makes its own.
    model_ = new ResultFallbackSheetModel(std::move(payload), std::move(onCopy), std::move(onClose),
                                          std::move(scheduler), this);
    setWindowModality(Qt::WindowModal);
    setWindowTitle(model_->title());
    setMinimumWidth(480);
    resize(560, sizeHint().height());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    auto* symbol = new QLabel(this);
    // A desktop theme without "insert-text" gives the style's own icon instead.
    symbol->setPixmap(QIcon::fromTheme(QStringLiteral("insert-text"),
                                       style()->standardIcon(QStyle::SP_FileDialogDetailedView))
                          .pixmap(24, 24));
    symbol->setStyleSheet(QStringLiteral("color: %1;").arg(toQColor(Palette::green).name()));
    header->addWidget(symbol);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(2);
    auto* title = new QLabel(model_->title(), this);
    title->setObjectName(QStringLiteral("sheetTitle"));
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    auto* subtitle = new QLabel(model_->subtitle(), this);
    subtitle->setObjectName(QStringLiteral("sheetSubtitle"));
    subtitle->setWordWrap(true);
    subtitle->setForegroundRole(QPalette::PlaceholderText);
    titles->addWidget(title);
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    column->addLayout(header);

    editor_ = new QPlainTextEdit(model_->text(), this);
    editor_->setAccessibleName(QStringLiteral("Diktierter Text"));
    // Tab moves on to "Kopieren" and "Schließen" as in every other form;
    // Ctrl+Tab writes a tab into the text (see eventFilter).
    editor_->setTabChangesFocus(true);
    editor_->installEventFilter(this);
    editor_->setMinimumHeight(180);
    editor_->setStyleSheet(
        QStringLiteral("QPlainTextEdit { border: 1px solid rgba(128,128,128,77); border-radius: 6px; }"));
    // Connected only after the editor has its first text, which the model already holds. From here
    // on each change is written back, so copy() takes what the user sees.
    connect(editor_, &QPlainTextEdit::textChanged, this,
            [this]() { model_->setText(editor_->toPlainText()); });
    column->addWidget(editor_, 1);
    // The text has the focus from the start, not from when the window manager
    // activates the sheet: a key that comes with the activation (Tab) then
    // goes on from the text to "Kopieren", never first to the text.
    editor_->setFocus(Qt::OtherFocusReason);

    auto* footer = new QHBoxLayout();
    hint_ = new QLabel(ResultFallbackSheetModel::copiedHintText(), this);
    hint_->setObjectName(QStringLiteral("copiedHint"));
    hint_->setStyleSheet(QStringLiteral("color: %1;").arg(toQColor(Palette::green).name()));
    // hint_ takes ownership of the effect in setGraphicsEffect. The hint starts transparent and
    // hidden, the state that showHint(false) also ends in.
    hintOpacity_ = new QGraphicsOpacityEffect(hint_);
    hintOpacity_->setOpacity(0.0);
    hint_->setGraphicsEffect(hintOpacity_);
    hint_->setVisible(false);
    hintFade_ = new QPropertyAnimation(hintOpacity_, "opacity", this);
    hintFade_->setDuration(180);
    hintFade_->setEasingCurve(QEasingCurve::InOutQuad);
    footer->addWidget(hint_);
    footer->addStretch(1);
    copy_ = new QPushButton(QIcon::fromTheme(QStringLiteral("edit-copy")),
                            ResultFallbackSheetModel::copyButtonText(), this);
    // Push buttons in a QDialog are auto-default, and one with the focus would take Enter. With
    // that off, Enter on "Kopieren" goes to the default button "Schließen", while Space still
    // copies.
    copy_->setAutoDefault(false);
    close_ = new QPushButton(ResultFallbackSheetModel::closeButtonText(), this);
    close_->setDefault(true);
    footer->addWidget(copy_);
    footer->addWidget(close_);
    column->addLayout(footer);

    connect(copy_, &QPushButton::clicked, model_, &ResultFallbackSheetModel::copy);
    connect(close_, &QPushButton::clicked, this, [this]() { model_->close(); });
    connect(model_, &ResultFallbackSheetModel::copiedHintChanged, this, &ResultFallbackSheet::showHint);
}

// Both calls use the default clipboard mode, so on X11 the selection for the middle mouse button
// stays as it is.
void ResultFallbackSheet::copyToClipboard(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

bool ResultFallbackSheet::eventFilter(QObject* watched, QEvent* event) {
    if (watched == editor_ &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        // Qt first asks with a ShortcutOverride whether the focus widget wants the key. Accepting
        // it keeps a Ctrl+Tab shortcut from taking the key, and the KeyPress follows. Both events
        // pass here, so the tab is inserted on the KeyPress only; otherwise one stroke would write
        // two.
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool ctrlTab = key->key() == Qt::Key_Tab && key->modifiers() == Qt::ControlModifier;
        if (ctrlTab && !editor_->isReadOnly()) {
            event->accept();
            if (event->type() == QEvent::KeyPress) {
                editor_->insertPlainText(QStringLiteral("\t"));
            }
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Does not call QDialog::reject, so the sheet does not hide itself here: that is left to onClose,
// just as for the button.
void ResultFallbackSheet::reject() {
    // Escape and the window's close button close the sheet like "Schließen".
    model_->close();
}

// Starts each fade from the opacity the hint has right now. If a copy comes when a fade-out has
// reached 0.4, the hint goes from 0.4 to 1.0 instead of dropping to 0 first.
void ResultFallbackSheet::showHint(bool visible) {
    hintFade_->stop();
    if (visible) {
        hint_->setVisible(true);
    }
    hintFade_->setStartValue(hintOpacity_->opacity());
    hintFade_->setEndValue(visible ? 1.0 : 0.0);
    // Removes the hide step that an earlier fade-out left connected. Without this, the end of a
    // later fade-in would hide the hint just shown.
    disconnect(hintFade_, &QPropertyAnimation::finished, nullptr, nullptr);
    if (!visible) {
        // The label is hidden only when the fade has run out; hidden now, it would vanish without
        // fading.
        connect(hintFade_, &QPropertyAnimation::finished, hint_, [this]() { hint_->setVisible(false); });
    }
    hintFade_->start();
}

} // namespace wf
