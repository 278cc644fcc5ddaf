/*
 * Builds the bottom line of a history row and leads the user through copying a forensic record. A
 * menu pick runs askToCopy, which marks the level as pending in the model and opens a confirmation
 * box; the end of that box calls confirm or cancel on the model. The model makes the record and
 * reports back through its changed signal, and refresh then rewrites the button and menu texts
 * from the model's state. The widget itself keeps no copy state beyond a guarded pointer to the
 * open box.
 */
#include "UI/History/ForensicFooter.h"

#include "UI/Components/Palette.h"
#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SharedControls.h"
#include "UI/History/HistoryRowParts.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

namespace wf {

namespace {

QString menuSymbol(ForensicCopyDetail detail) {
    switch (detail) {
    case ForensicCopyDetail::full:
        return QStringLiteral("doc.on.clipboard.fill");
    case ForensicCopyDetail::medium:
        return QStringLiteral("doc.on.clipboard");
    case ForensicCopyDetail::shortForm:
        return QStringLiteral("doc.text");
    }
    // Reached only by a value outside the enumerators; with no default label, compilers can still
    // warn when a new level lacks a case.
    return {};
}

// Scales the widget's own font, so 10 pt becomes 8.5 pt. The widget's font has to be sized in
// points, not pixels.
QFont captionFont(const QWidget* widget) {
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}

} // namespace

void copyPlainText(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

HistoryRowForensicFooter::HistoryRowForensicFooter(std::unique_ptr<ForensicFooterModel> model,
                                                   QWidget* parent)
    : QWidget(parent)
    , model_(std::move(model)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addStretch(1);
    // Decided once, at construction: a prompt stored later does not add the button, and
    // promptButton() stays null without one.
    if (model_->showsPromptButton()) {
        prompt_ = makeHistoryIconButton(QStringLiteral("text.magnifyingglass"), ControlColors::primary,
                                        QStringLiteral("Layer-3-Prompt mit Herkunfts-Annotation öffnen"),
                                        QStringLiteral("System-Prompt anzeigen"), this);
        prompt_->setObjectName(QStringLiteral("forensicPromptButton"));
        prompt_->setText(QStringLiteral("System-Prompt anzeigen"));
        prompt_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        prompt_->setFont(captionFont(this));
        connect(prompt_, &QToolButton::clicked, this, &HistoryRowForensicFooter::promptForensicsRequested);
        row->addWidget(prompt_);
    }
    trigger_ = makeHistoryIconButton(QStringLiteral("doc.on.clipboard"), ControlColors::primary,
                                     QStringLiteral("Forensik dieses Diktats in die Zwischenablage — wähle "
                                                    "Detailstufe"),
                                     QStringLiteral("Forensik-JSON kopieren"), this);
    trigger_->setObjectName(QStringLiteral("forensicMenuButton"));
    trigger_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    trigger_->setPopupMode(QToolButton::InstantPopup);
    trigger_->setFont(captionFont(this));
    trigger_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    menu_ = new QMenu(trigger_);
    menu_->setObjectName(QStringLiteral("forensicMenu"));
    // The entries start without text, in the order of ForensicCopyDetails::all(). refresh relies
    // on this order to match labels to entries.
    for (const ForensicCopyDetail detail : ForensicCopyDetails::all()) {
        QAction* action = menu_->addAction(QString());
        action->setData(ForensicCopyDetails::id(detail));
        action->setIcon(paletteSymbolIcon(menuSymbol(detail), ControlColors::primary));
        connect(action, &QAction::triggered, this, [this, detail] { askToCopy(detail); });
    }
    trigger_->setMenu(menu_);
    row->addWidget(trigger_);
    // The first refresh runs before the sizes are counted, so the labels start as "name · …". The
    // count triggered by showEvent emits changed and fills the sizes in.
    connect(model_.get(), &ForensicFooterModel::changed, this, &HistoryRowForensicFooter::refresh);
    refresh();
}

HistoryRowForensicFooter::~HistoryRowForensicFooter() {
    // An open confirmation goes first: its closing copies nothing.
    if (confirmation_) {
        // The box is a child of this widget and would be deleted by the QWidget base, after the
        // member model_ is gone. Its finished handler uses the model, so the connection is cut and
        // the box deleted while the model still exists.
        confirmation_->disconnect(this);
        delete confirmation_.data();
    }
}

void HistoryRowForensicFooter::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_->computeByteCountsIfNeeded();
}

void HistoryRowForensicFooter::refresh() {
    const auto& details = ForensicCopyDetails::all();
    const QList<QAction*> actions = menu_->actions();
    // Pairs the n-th level with the n-th menu entry; the double bound keeps the index valid in
    // both lists if their lengths ever differ.
    for (std::size_t i = 0; i < details.size() && i < static_cast<std::size_t>(actions.size()); ++i) {
        actions[static_cast<qsizetype>(i)]->setText(model_->menuLabel(details[i]));
    }
    const bool copied = model_->copiedDetail().has_value();
    trigger_->setText(model_->triggerLabel());
    setHistoryButtonSymbol(
        trigger_, copied ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("doc.on.clipboard"),
        copied ? Palette::green : ControlColors::primary);
    // Starts from the button's current palette and replaces just the text colour, so its other
    // colours stay as they are.
    QPalette palette = trigger_->palette();
    palette.setColor(QPalette::ButtonText,
                     toQColor(copied ? Palette::green : ControlColors::primary, palette));
    trigger_->setPalette(palette);
    trigger_->setAccessibleName(model_->triggerLabel());
}

void HistoryRowForensicFooter::askToCopy(ForensicCopyDetail detail) {
    // The level has to be pending before the box can finish, because confirm and cancel return at
    // once when nothing is pending.
    model_->choose(detail);
    const QString title = QStringLiteral("Forensik in Zwischenablage kopieren?");
    auto* box = new QMessageBox(QMessageBox::Question, title, title, QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("forensicCopyConfirmation"));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(forensicCopyConfirmDetail(detail));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* copy = box->addButton(QStringLiteral("In Zwischenablage kopieren"), QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
    box->setDefaultButton(copy);
    box->setEscapeButton(cancel);
    // open() returns immediately, so the answer arrives here. Everything except a click on the
    // copy button, such as Escape, counts as a cancel and clears the pending level.
    connect(box, &QMessageBox::finished, this, [this, box, copy] {
        if (box->clickedButton() == copy) {
            model_->confirm();
        } else {
            model_->cancel();
        }
    });
    // A QPointer, because WA_DeleteOnClose lets the box delete itself; confirmation() then reads
    // null instead of a dangling address.
    confirmation_ = box;
    box->open();
}

} // namespace wf
