/*
 * Lays out the about dialog once, from an AboutModel and the model's static texts, and manages its
 * lifetime. The constructor builds one column inside a scroll area: header, divider, then credits.
 * The controller creates the dialog on the first request and keeps it in a QPointer; closing hides
 * it, so later requests show the same object again.
 */
#include "UI/About/AboutWindow.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

namespace wf {

namespace {

QLabel* wrapping(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// The colour is set as a palette role, not a fixed value, so the label follows a palette change. A
// point delta needs a font sized in points: pointSizeF() is -1 for one sized in pixels.
void secondary(QLabel* label, int pointDelta = 0) {
    label->setForegroundRole(QPalette::PlaceholderText);
    if (pointDelta != 0) {
        QFont font = label->font();
        font.setPointSizeF(font.pointSizeF() + pointDelta);
        label->setFont(font);
    }
}

} // namespace

AboutWindow::AboutWindow(const AboutModel& model, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(AboutModel::windowTitle());
    // CustomizeWindowHint drops the default decorations, which leaves just the title and the close
    // button named here.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    setFixedSize(460, 520);

    auto* scroll = new QScrollArea(this);
    // The content takes the width of the viewport, so the wrapping labels break their lines there.
    // That is needed because the horizontal scroll bar is off and wider text could not be reached.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setAccessibleName(AboutModel::windowTitle());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);

    auto* header = new QHBoxLayout;
    header->setSpacing(14);
    const QIcon icon = QApplication::windowIcon();
    // Without an application icon no label is added, and the titles start at the left margin.
    if (!icon.isNull()) {
        auto* iconLabel = new QLabel(content);
        iconLabel->setPixmap(icon.pixmap(64, 64));
        iconLabel->setFixedSize(64, 64);
        header->addWidget(iconLabel, 0, Qt::AlignTop);
    }
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    auto* name = new QLabel(model.appName, content);
    QFont nameFont = name->font();
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.4);
    nameFont.setBold(true);
    name->setFont(nameFont);
    versionLabel_ = new QLabel(model.versionLine, content);
    versionLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    secondary(versionLabel_);
    auto* copyright = wrapping(model.copyright, content);
    secondary(copyright, -1);
    titles->addWidget(name);
    titles->addWidget(versionLabel_);
    titles->addSpacing(6);
    titles->addWidget(copyright);
    header->addLayout(titles, 1);
    column->addLayout(header);

    auto* divider = new QFrame(content);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    auto* credits = new QVBoxLayout;
    credits->setSpacing(10);
    auto* heading = new QLabel(AboutModel::creditsHeading(), content);
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    heading->setFont(headingFont);
    credits->addWidget(heading);
    auto* intro = wrapping(AboutModel::creditsIntro(), content);
    secondary(intro);
    credits->addWidget(intro);
    auto* rows = new QVBoxLayout;
    rows->setSpacing(6);
    for (const AboutModel::Component& component : AboutModel::credits()) {
        auto* row = new QHBoxLayout;
        auto* componentName = wrapping(component.name, content);
        auto* license = new QLabel(component.license, content);
        secondary(license, -1);
        // The name takes the spare width and wraps, while the licence keeps its natural width at
        // the right. Baseline alignment lines the two up despite their different font sizes.
        row->addWidget(componentName, 1, Qt::AlignBaseline);
        row->addSpacing(8);
        row->addWidget(license, 0, Qt::AlignBaseline);
        rows->addLayout(row);
    }
    credits->addLayout(rows);
    credits->addSpacing(4);
    auto* note = wrapping(AboutModel::closingNote(), content);
    secondary(note, -1);
    credits->addWidget(note);
    column->addLayout(credits);
    // Takes up leftover height, so the rows stay together at the top when the content is shorter
    // than the viewport.
    column->addStretch(1);
    scroll->setWidget(content);
}

AboutWindowController::AboutWindowController(AboutModel model, QObject* parent)
    : QObject(parent)
    , model_(std::move(model)) {}

AboutWindowController::~AboutWindowController() {
    // The dialog has no parent, so the controller has to delete it. The QPointer is null if it was
    // never built or is already gone, and deleting null does nothing.
    delete window_.data();
}

void AboutWindowController::showAboutWindow() {
    if (!window_) {
        window_ = new AboutWindow(model_);
        // Closing must only hide the dialog, since the next request shows this same object.
        window_->setAttribute(Qt::WA_DeleteOnClose, false);
        // Closing the dialog while it is the last visible window must not end the application.
        window_->setAttribute(Qt::WA_QuitOnClose, false);
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            // Centres the dialog when it is built, not on later requests. On an available area of
            // 1920 × 1040 at the origin the centres are (959, 519) and (229, 259), so it moves to
            // (730, 260).
            window_->move(screen->availableGeometry().center() - window_->rect().center());
        }
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

} // namespace wf
