/*
 * Builds the form fields with a painted frame and the example row with its copy button. A
 * BorderedTextField wraps a frameless QLineEdit: the outer widget paints border and background,
 * passes focus inwards and forwards the inner field's changes as its own signal. The secure
 * variant differs just in the echo mode chosen at construction.
 */
#include "UI/Components/BorderedFields.h"

#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SharedControls.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

namespace wf {

namespace {

// Works on the point size, so the font passed in must be sized in points: 10 pt becomes 8.5 pt.
QFont smallerFont(QFont font) {
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}

} // namespace

BorderedTextField::BorderedTextField(const QString& placeholder, const QString& text, QWidget* parent)
    : BorderedTextField(placeholder, text, false, parent) {}

BorderedTextField::BorderedTextField(const QString& placeholder, const QString& text, bool secure,
                                     QWidget* parent)
    : QFrame(parent) {
    field_ = new QLineEdit(text, this);
    field_->setPlaceholderText(placeholder);
    field_->setFrame(false);
    if (secure) {
        // Masks only the display; text() still returns what was typed.
        field_->setEchoMode(QLineEdit::Password);
    }
    // The frame supplies the text background.
    field_->setAttribute(Qt::WA_MacShowFocusRect, false);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 8, 6);
    row->addWidget(field_);
    // Fixed height keeps a form with spare room from stretching the frame around its single line.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Focus given to the frame, by tab or by setFocus(), lands in the inner field.
    setFocusProxy(field_);
    setCursor(Qt::IBeamCursor);
    // Connected after the initial text is in: showing a value is no edit.
    connect(field_, &QLineEdit::textChanged, this, &BorderedTextField::textEdited);
}

QString BorderedTextField::text() const {
    return field_->text();
}

void BorderedTextField::setText(const QString& text) {
    field_->setText(text);
}

void BorderedTextField::setPlaceholder(const QString& placeholder) {
    field_->setPlaceholderText(placeholder);
}

// Presses on the padding arrive here, because the inner field does not cover it.
void BorderedTextField::mousePressEvent(QMouseEvent* event) {
    field_->setFocus(Qt::MouseFocusReason);
    QFrame::mousePressEvent(event);
}

void BorderedTextField::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards on each side, so the 1 px outline lies wholly inside the widget and is
    // not clipped at its edge.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Looked up on each paint, so border and fill follow a palette change.
    painter.setPen(QPen(toQColor(ControlColors::secondary.withOpacity(0.25), palette()), 1));
    painter.setBrush(palette().color(QPalette::Base));
    painter.drawRoundedRect(shape, 4, 4);
    QFrame::paintEvent(event);
}

// Starts with an empty text; a stored value has to come in through setText().
BorderedSecureField::BorderedSecureField(const QString& placeholder, QWidget* parent)
    : BorderedTextField(placeholder, {}, true, parent) {}

SettingsExampleRow::SettingsExampleRow(const QString& label, const QString& value, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto* caption = new QLabel(label + QLatin1Char(':'), this);
    caption->setFont(smallerFont(font()));
    QPalette grey = caption->palette();
    grey.setColor(QPalette::WindowText, toQColor(ControlColors::secondary, palette()));
    caption->setPalette(grey);
    value_ = new QLabel(value, this);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Read back from the caption after its font was reduced, so both labels have the same point
    // size although their families differ.
    mono.setPointSizeF(caption->font().pointSizeF());
    value_->setFont(mono);
    value_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    copy_ = new QToolButton(this);
    copy_->setAutoRaise(true);
    copy_->setFixedSize(20, 20);
    copy_->setIcon(QIcon(tintedSymbol(QStringLiteral("doc.on.doc"), toQColor(Palette::blue, palette()), 16)));
    copy_->setIconSize(QSize(16, 16));
    copy_->setToolTip(QStringLiteral("In die Zwischenablage kopieren"));
    copy_->setAccessibleName(QStringLiteral("In die Zwischenablage kopieren"));
    // The lambda holds its own copy of the value, so the button copies the text given at
    // construction even if the label's text is changed later.
    connect(copy_, &QToolButton::clicked, this, [value] {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(value);
    });
    row->addWidget(caption);
    row->addWidget(value_);
    row->addWidget(copy_);
    row->addStretch();
}

} // namespace wf
