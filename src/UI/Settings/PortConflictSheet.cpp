/*
 * Lays the dialog out once and afterwards only redraws it from the model. The buttons call the
 * model, its changed signal leads to showState(), and that picks one of three stacked pages. The
 * model's end signals are passed on as the sheet's own, and a chosen port accepts the dialog.
 */
#include "UI/Settings/PortConflictSheet.h"

#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Settings/PortConflictSheetModel.h"
#include "UI/Settings/SettingsWidgets.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace wf {

PortConflictSheet::PortConflictSheet(PortConflictSheetModel* model, QWidget* parent)
    : QDialog(parent)
    , model_(model) {
    // Makes the model a child, so Qt deletes it together with the sheet.
    model_->setParent(this);
    setWindowTitle(PortConflictSheetModel::title());
    setMinimumWidth(520);
    resize(560, sizeHint().height());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(makeSymbolLabel(QStringLiteral("wrench.and.screwdriver"), Palette::green,
                                      static_cast<int>(font().pointSizeF() * 1.6), this),
                      0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(SettingsWidgets::headline(PortConflictSheetModel::title(), this));
    titles->addWidget(SettingsWidgets::footnote(model_->question(), this));
    header->addLayout(titles, 1);
    column->addLayout(header);

    // Shared by the command line and the output view, whose columns line up only in a fixed-width
    // font.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(font().pointSizeF() * 0.85);
    QLabel* command = SettingsWidgets::footnote(model_->commandLine(), this);
    command->setFont(mono);
    command->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(command);

    // The order in which pages are added fixes the indexes showState() uses: 0 for loading, 1 for
    // the output, 2 for no listener. Moving an addWidget() call would show the wrong page.
    stack_ = new QStackedWidget(this);
    stack_->setMinimumHeight(150);
    stack_->setFrameShape(QFrame::StyledPanel);
    auto* loadingPage = new QWidget(stack_);
    auto* loadingLine = new QHBoxLayout(loadingPage);
    auto* spinner = new QProgressBar(loadingPage);
    // An empty range turns the bar into a busy indicator, as the check reports no progress.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(60);
    spinner->setAccessibleName(PortConflictSheetModel::checking());
    loadingLine->addWidget(spinner, 0, Qt::AlignTop);
    loadingLine->addWidget(SettingsWidgets::footnote(PortConflictSheetModel::checking(), loadingPage), 1,
                           Qt::AlignTop);
    stack_->addWidget(loadingPage);
    outputView_ = new QPlainTextEdit(stack_);
    outputView_->setReadOnly(true);
    outputView_->setFont(mono);
    // Wrapped lines would break up the listing's columns; long ones scroll sideways instead.
    outputView_->setLineWrapMode(QPlainTextEdit::NoWrap);
    outputView_->setAccessibleName(PortConflictSheetModel::outputName());
    // Lets the Tab key move on to the buttons instead of staying in the text view.
    outputView_->setTabChangesFocus(true);
    stack_->addWidget(outputView_);
    noListener_ = SettingsWidgets::footnote(model_->noListener(), stack_);
    noListener_->setMargin(8);
    stack_->addWidget(noListener_);
    column->addWidget(stack_, 1);

    suggestion_ = SettingsWidgets::footnote({}, this);
    suggestion_->hide();
    column->addWidget(suggestion_);

    auto* buttons = new QHBoxLayout;
    recheck_ = new QPushButton(PortConflictSheetModel::recheckName(), this);
    recheck_->setIcon(QIcon(
        tintedSymbol(QStringLiteral("arrow.clockwise"), toQColor(ControlColors::primary, palette()), 16)));
    // Push buttons in a dialog are auto-default, so Return would press this one when it has the
    // focus. Switching that off here and on the propose button leaves Return to the close button.
    recheck_->setAutoDefault(false);
    propose_ = new QPushButton(PortConflictSheetModel::proposeName(), this);
    propose_->setIcon(QIcon(
        tintedSymbol(QStringLiteral("magnifyingglass"), toQColor(ControlColors::primary, palette()), 16)));
    propose_->setAutoDefault(false);
    close_ = new QPushButton(PortConflictSheetModel::closeName(), this);
    close_->setDefault(true);
    buttons->addWidget(recheck_);
    buttons->addWidget(propose_);
    buttons->addStretch(1);
    buttons->addWidget(close_);
    column->addLayout(buttons);

    connect(recheck_, &QPushButton::clicked, model_, &PortConflictSheetModel::reload);
    connect(propose_, &QPushButton::clicked, model_, &PortConflictSheetModel::proposeFreePort);
    // Closing by hand rejects the dialog, while a chosen port accepts it, so the result code tells
    // the two apart.
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    connect(model_, &PortConflictSheetModel::changed, this, &PortConflictSheet::showState);
    connect(model_, &PortConflictSheetModel::checkFinished, this, &PortConflictSheet::checkFinished);
    connect(model_, &PortConflictSheetModel::searchFinished, this, &PortConflictSheet::searchFinished);
    connect(model_, &PortConflictSheetModel::portChosen, this, &QDialog::accept);
    // Comes last because the model emits changed() at once, and showState() needs the widgets and
    // connections to exist.
    reload();
}

bool PortConflictSheet::isLoading() const {
    return model_->isLoading();
}

QString PortConflictSheet::lsofOutput() const {
    return model_->lsofOutput();
}

void PortConflictSheet::reload() {
    model_->reload();
}

void PortConflictSheet::proposeFreePort() {
    model_->proposeFreePort();
}

void PortConflictSheet::showState() {
    // The model ignores a second search anyway; the disabled button makes that visible.
    propose_->setEnabled(!model_->isSearching());
    suggestion_->setText(model_->suggestion());
    suggestion_->setVisible(!model_->suggestion().isEmpty());
    // Tested before the output, because the model keeps the previous listing during a new check.
    if (model_->isLoading()) {
        stack_->setCurrentIndex(0);
    } else if (!model_->lsofOutput().isEmpty()) {
        // Setting the text again would reset scroll position and selection, and changed() also
        // comes from a port search that leaves the listing as it was.
        if (outputView_->toPlainText() != model_->lsofOutput()) {
            outputView_->setPlainText(model_->lsofOutput());
        }
        stack_->setCurrentIndex(1);
    } else {
        stack_->setCurrentIndex(2);
    }
}

} // namespace wf
