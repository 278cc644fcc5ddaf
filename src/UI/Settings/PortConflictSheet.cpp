#include "UI/Settings/PortConflictSheet.h"

#include "EgressAPI/EgressPortProbe.h"
#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Settings/SettingsTexts.h"
#include "UI/Settings/SettingsWidgets.h"
#include "UI/Settings/SettingsWorker.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <optional>

namespace wf {

PortConflictSheet::PortConflictSheet(std::uint16_t port, std::function<void(std::uint16_t)> onSelectFreePort,
                                     QWidget* parent)
    : QDialog(parent)
    , port_(port)
    , onSelectFreePort_(std::move(onSelectFreePort)) {
    setWindowTitle(QStringLiteral("Port-Diagnose"));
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
    titles->addWidget(SettingsWidgets::headline(QStringLiteral("Port-Diagnose"), this));
    titles->addWidget(SettingsWidgets::footnote(PortConflictTexts::question(port), this));
    header->addLayout(titles, 1);
    column->addLayout(header);

    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(font().pointSizeF() * 0.85);
    QLabel* command = SettingsWidgets::footnote(PortConflictTexts::commandLine(port), this);
    command->setFont(mono);
    command->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(command);

    stack_ = new QStackedWidget(this);
    stack_->setMinimumHeight(150);
    stack_->setFrameShape(QFrame::StyledPanel);
    auto* loadingPage = new QWidget(stack_);
    auto* loadingLine = new QHBoxLayout(loadingPage);
    auto* spinner = new QProgressBar(loadingPage);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(60);
    spinner->setAccessibleName(QStringLiteral("Prüfe…"));
    loadingLine->addWidget(spinner, 0, Qt::AlignTop);
    loadingLine->addWidget(SettingsWidgets::footnote(QStringLiteral("Prüfe…"), loadingPage), 1, Qt::AlignTop);
    stack_->addWidget(loadingPage);
    outputView_ = new QPlainTextEdit(stack_);
    outputView_->setReadOnly(true);
    outputView_->setFont(mono);
    outputView_->setLineWrapMode(QPlainTextEdit::NoWrap);
    outputView_->setAccessibleName(QStringLiteral("Ausgabe von lsof"));
    outputView_->setTabChangesFocus(true);
    stack_->addWidget(outputView_);
    noListener_ = SettingsWidgets::footnote(PortConflictTexts::noListener(port), stack_);
    noListener_->setMargin(8);
    stack_->addWidget(noListener_);
    column->addWidget(stack_, 1);

    suggestion_ = SettingsWidgets::footnote({}, this);
    suggestion_->hide();
    column->addWidget(suggestion_);

    auto* buttons = new QHBoxLayout;
    recheck_ = new QPushButton(QStringLiteral("Erneut prüfen"), this);
    recheck_->setIcon(QIcon(
        tintedSymbol(QStringLiteral("arrow.clockwise"), toQColor(ControlColors::primary, palette()), 16)));
    recheck_->setAutoDefault(false);
    propose_ = new QPushButton(QStringLiteral("Freien Port vorschlagen"), this);
    propose_->setIcon(QIcon(
        tintedSymbol(QStringLiteral("magnifyingglass"), toQColor(ControlColors::primary, palette()), 16)));
    propose_->setAutoDefault(false);
    close_ = new QPushButton(QStringLiteral("Schließen"), this);
    close_->setDefault(true);
    buttons->addWidget(recheck_);
    buttons->addWidget(propose_);
    buttons->addStretch(1);
    buttons->addWidget(close_);
    column->addLayout(buttons);

    connect(recheck_, &QPushButton::clicked, this, &PortConflictSheet::reload);
    connect(propose_, &QPushButton::clicked, this, &PortConflictSheet::proposeFreePort);
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    reload();
}

void PortConflictSheet::reload() {
    const int token = ++reloadToken_;
    loading_ = true;
    suggestion_->clear();
    suggestion_->hide();
    showState();
    QPointer<PortConflictSheet> self(this);
    const std::uint16_t port = port_;
    runOffGuiThread<QString>([port] { return EgressPortProbe::lsofRaw(port); },
                             [self, token](const QString& output) {
                                 // A newer check supersedes this one.
                                 if (!self || token != self->reloadToken_) {
                                     return;
                                 }
                                 self->output_ = output.trimmed().isEmpty() ? QString() : output;
                                 self->loading_ = false;
                                 self->showState();
                                 Q_EMIT self->checkFinished();
                             });
}

void PortConflictSheet::proposeFreePort() {
    if (searching_) {
        return;
    }
    searching_ = true;
    propose_->setEnabled(false);
    QPointer<PortConflictSheet> self(this);
    const std::uint16_t port = port_;
    runOffGuiThread<std::optional<std::uint16_t>>(
        [port] { return EgressPortProbe::firstFreePort(port, PortConflictTexts::searchWindow, 0.2); },
        [self, port](std::optional<std::uint16_t> found) {
            if (!self) {
                return;
            }
            self->searching_ = false;
            self->propose_->setEnabled(true);
            if (!found) {
                self->suggestion_->setText(PortConflictTexts::noFreePort(port));
                self->suggestion_->show();
                Q_EMIT self->searchFinished();
                return;
            }
            if (self->onSelectFreePort_) {
                self->onSelectFreePort_(*found);
            }
            Q_EMIT self->searchFinished();
            self->accept();
        });
}

void PortConflictSheet::showState() {
    if (loading_) {
        stack_->setCurrentIndex(0);
    } else if (!output_.isEmpty()) {
        outputView_->setPlainText(output_);
        stack_->setCurrentIndex(1);
    } else {
        stack_->setCurrentIndex(2);
    }
}

} // namespace wf
