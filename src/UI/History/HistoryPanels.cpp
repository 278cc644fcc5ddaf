/*
 * Builds the history page's two fold-out cards, one exporting records and one deleting them, plus
 * the file dialog that asks where to save. A shared base class draws the card and folds a content
 * area under a toggle button; the subclasses fill that area. Picks go from the widgets to the
 * panel's model, and the model's changed signal leads to refresh(), which writes the model's state
 * back into the widgets, so the choices live in the models. The syncing_ flag stops dates written
 * back this way from counting as picks. Confirmation boxes open without blocking and call the
 * model when the user agrees.
 */
#include "UI/History/HistoryPanels.h"

#include "UI/Components/KeyboardFocus.h"
#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SharedControls.h"
#include "UI/History/HistoryRowParts.h"

#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace wf {

namespace {

QLabel* caption(const QString& text, QWidget* parent) {
    return makeHistoryLabel(text, ControlColors::secondary, 1.0, false, parent);
}

QPushButton* smallButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

// A day picker Tab leaves at once (the parts of the date are moved through
// with the arrow keys), so keyboard users walk the panel in one pass.
class DayEdit final : public QDateEdit {
public:
    using QDateEdit::QDateEdit;

protected:
    // Moves the focus out of the editor instead of on to its next date part. It walks the focus
    // chain in the asked direction to the first widget Tab may stop at. The chain is a ring, so
    // coming back to the start means there is none, and false reports that the focus did not move.
    bool focusNextPrevChild(bool next) override {
        QWidget* candidate = this;
        for (;;) {
            candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
            if (candidate == this) {
                return false;
            }
            // The editor's own inner line edit can be in the chain and would hold the focus here,
            // hence the ancestor test. Hidden or disabled widgets, those of another window and
            // those that do not take focus by Tab are passed over too.
            if (!isAncestorOf(candidate) && candidate->window() == window() && candidate->isVisible() &&
                candidate->isEnabled() && (candidate->focusPolicy() & Qt::TabFocus) == Qt::TabFocus) {
                candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
                return true;
            }
        }
    }
};

QDateEdit* dayEdit(const QString& name, QWidget* parent) {
    auto* edit = new DayEdit(parent);
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    edit->setAccessibleName(name);
    return edit;
}

// Opens a window-modal warning and returns at once; the answer comes later, through onConfirm or
// the box's own signals. onConfirm is copied into the box's connection, so what it points to must
// live as long as the box.
QMessageBox* confirmationBox(QWidget* parent, const QString& title, const QString& message,
                             const QString& destructiveLabel, const std::function<void()>& onConfirm) {
    auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, parent);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(message);
    // The box deletes itself when closed, so a plain pointer to it must not be used after that.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* destroy = box->addButton(destructiveLabel, QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
    // Cancel answers Escape and is preselected for Enter, so the destructive button has to be
    // chosen on purpose.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    QObject::connect(box, &QMessageBox::buttonClicked, box, [destroy, onConfirm](QAbstractButton* clicked) {
        if (clicked == destroy) {
            onConfirm();
        }
    });
    box->open();
    return box;
}

void tintRed(QPushButton* button, bool red) {
    QPalette palette = button->palette();
    if (red) {
        palette.setColor(QPalette::Button, toQColor(Palette::red, palette));
        palette.setColor(QPalette::ButtonText, Qt::white);
    } else {
        palette = QPalette();
    }
    button->setPalette(palette);
}

} // namespace

// ---- DialogExportFilePicker ----

DialogExportFilePicker::DialogExportFilePicker(QWidget* parent)
    : parent_(parent) {}

// Keeps the suggested file name but moves it to the folder of the last save while that folder
// exists. With the last folder /data/out, the suggestion /home/export/a.txt becomes
// /data/out/a.txt; once /data/out is gone, the suggestion is returned unchanged.
QString DialogExportFilePicker::startPath(const QString& suggestedPath) const {
    const QFileInfo suggested(suggestedPath);
    if (!lastFolder_.isEmpty() && QFileInfo(lastFolder_).isDir()) {
        return QDir(lastFolder_).filePath(suggested.fileName());
    }
    return suggestedPath;
}

// Blocks in the dialog's own event loop until it closes, then returns the chosen path, or nothing
// when it was cancelled. The file itself is not written here.
std::optional<QString> DialogExportFilePicker::chooseSaveFile(const QString& title,
                                                              const QString& suggestedPath) {
    const QFileInfo start(startPath(suggestedPath));
    if (start.isAbsolute()) {
        // The exports folder may not be made yet; when it cannot be, the
        // dialog opens where it can and the user picks the folder anyway.
        QDir().mkpath(start.absolutePath());
    }
    QFileDialog dialog(parent_, title, start.absolutePath());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.selectFile(start.absoluteFilePath());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    const QString chosen = dialog.selectedFiles().constFirst();
    // Only an accepted choice changes the remembered folder, which lasts as long as this picker.
    lastFolder_ = QFileInfo(chosen).absolutePath();
    return chosen;
}

// ---- HistoryDisclosurePanel ----

HistoryDisclosurePanel::HistoryDisclosurePanel(const QString& symbol, const PaletteColor& symbolColor,
                                               const QString& title, QWidget* parent)
    : QFrame(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    toggle_ = new QToolButton(this);
    toggle_->setCheckable(true);
    toggle_->setAutoRaise(true);
    toggle_->setArrowType(Qt::RightArrow);
    toggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle_->setText(title);
    toggle_->setAccessibleName(title);
    QFont headline = toggle_->font();
    headline.setBold(true);
    toggle_->setFont(headline);
    header->addWidget(toggle_);
    header->addWidget(makeSymbolLabel(symbol, symbolColor, 11, this));
    header->addStretch(1);
    trailing_ = caption(QString(), this);
    header->addWidget(trailing_);
    column->addLayout(header);
    content_ = new QWidget(this);
    // Matches the unchecked toggle. An explicit hide() also keeps the content closed when the
    // panel itself is shown.
    content_->hide();
    column->addWidget(content_);
    connect(toggle_, &QToolButton::toggled, this, &HistoryDisclosurePanel::setExpanded);
}

bool HistoryDisclosurePanel::isExpanded() const {
    return toggle_->isChecked();
}

void HistoryDisclosurePanel::setExpanded(bool expanded) {
    // When the state changes, setChecked() emits toggled, which calls this method again before the
    // next line runs. For a closed panel on screen, setExpanded(true) thus does its work in the
    // inner call: arrow down, content shown, expandedChanged(true). The outer call then finds the
    // content visible and emits nothing more.
    toggle_->setChecked(expanded);
    toggle_->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    if (content_->isVisible() != expanded) {
        content_->setVisible(expanded);
        Q_EMIT expandedChanged(expanded);
    }
}

void HistoryDisclosurePanel::paintEvent(QPaintEvent* event) {
    paintHistoryCard(this, Palette::controlBackground, Palette::separator, 10);
    QFrame::paintEvent(event);
}

// ---- HistoryExportPanel ----

HistoryExportPanel::HistoryExportPanel(HistoryExportPanelModel& model, QWidget* parent)
    : HistoryDisclosurePanel(QStringLiteral("square.and.arrow.up"), Palette::green, QStringLiteral("Export"),
                             parent)
    , model_(model) {
    auto* column = new QVBoxLayout(content());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto* quick = new QHBoxLayout();
    quick->setSpacing(8);
    quick->addWidget(caption(QStringLiteral("Zeitraum:"), content()));
    const std::pair<const char*, HistoryExportPanelModel::QuickRange> ranges[] = {
        {"Heute", HistoryExportPanelModel::QuickRange::today},
        {"7 Tage", HistoryExportPanelModel::QuickRange::lastSevenDays},
        {"30 Tage", HistoryExportPanelModel::QuickRange::lastThirtyDays},
        {"Alles", HistoryExportPanelModel::QuickRange::everything}};
    for (const auto& [label, range] : ranges) {
        auto* button = smallButton(QString::fromUtf8(label), content());
        // Marked while the picked days are the ones it set.
        button->setCheckable(true);
        markAsSegment(button);
        quickRanges_.emplace_back(button, range);
        // The capture is written as range = range because a C++17 lambda cannot capture a
        // structured binding by its name alone.
        connect(button, &QPushButton::clicked, this,
                [this, range = range] { model_.applyQuickRange(range); });
        quick->addWidget(button);
    }
    quick->addStretch(1);
    column->addLayout(quick);

    auto* dates = new QHBoxLayout();
    dates->setSpacing(8);
    from_ = dayEdit(QStringLiteral("Von"), content());
    to_ = dayEdit(QStringLiteral("Bis"), content());
    dates->addWidget(caption(QStringLiteral("Von"), content()));
    dates->addWidget(from_);
    dates->addWidget(caption(QStringLiteral("Bis"), content()));
    dates->addWidget(to_);
    dates->addStretch(1);
    column->addLayout(dates);
    connect(from_, &QDateEdit::dateChanged, this, [this](const QDate& day) {
        if (!syncing_) {
            model_.setFromDay(day);
        }
    });
    connect(to_, &QDateEdit::dateChanged, this, [this](const QDate& day) {
        if (!syncing_) {
            model_.setToDay(day);
        }
    });

    auto* formatRow = new QHBoxLayout();
    formatRow->setSpacing(8);
    formatRow->addWidget(caption(QStringLiteral("Format:"), content()));
    // The buttons are appended in the order of all(), and refresh() pairs them with the formats by
    // index. An extra button in formats_ would shift the marks. The privacy buttons below follow
    // the same rule.
    for (const HistoryExportFormat format : HistoryExportFormats::all()) {
        auto* button = smallButton(HistoryExportFormats::displayName(format), content());
        button->setCheckable(true);
        markAsSegment(button);
        formats_ << button;
        formatRow->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this, format] { model_.setFormat(format); });
    }
    formatRow->addStretch(1);
    column->addLayout(formatRow);

    auto* privacyRow = new QHBoxLayout();
    privacyRow->setSpacing(8);
    privacyRow->addWidget(caption(QStringLiteral("Inhalte:"), content()));
    for (const HistoryExportPrivacy privacy : HistoryExportPrivacies::all()) {
        auto* button = smallButton(HistoryExportPrivacies::displayName(privacy), content());
        button->setCheckable(true);
        markAsSegment(button);
        privacies_ << button;
        privacyRow->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this, privacy] { model_.setPrivacy(privacy); });
    }
    fixedNote_ = caption(QString(), content());
    privacyRow->addWidget(fixedNote_);
    privacyRow->addStretch(1);
    column->addLayout(privacyRow);

    auto* previewRow = new QHBoxLayout();
    previewRow->setSpacing(4);
    previewRow->addWidget(
        makeSymbolLabel(QStringLiteral("doc.text"), ControlColors::secondary, 10, content()));
    preview_ = caption(QString(), content());
    previewRow->addWidget(preview_);
    previewRow->addStretch(1);
    column->addLayout(previewRow);

    banner_ = new InlineNotice(
        InlineNotice::Style::pill,
        QStringLiteral("Diese Datei enthält die unverschlüsselten Diktat-Inhalte.\nBewahre sie "
                       "sicher auf oder exportiere als Redacted ohne Klartext."),
        content());
    column->addWidget(banner_);

    auto* saveRow = new QHBoxLayout();
    saveRow->addStretch(1);
    save_ = new QPushButton(QStringLiteral("Exportieren als…"), content());
    save_->setDefault(false);
    setHistoryButtonSymbol(save_, QStringLiteral("square.and.arrow.up"), ControlColors::primary);
    saveRow->addWidget(save_);
    column->addLayout(saveRow);
    connect(save_, &QPushButton::clicked, &model_, &HistoryExportPanelModel::requestSave);
    connect(&model_, &HistoryExportPanelModel::confirmationRequested, this, &HistoryExportPanel::confirm);
    connect(&model_, &HistoryExportPanelModel::changed, this, &HistoryExportPanel::refresh);
    // The summary beside the title stands in for the folded choices, so it shows only while the
    // panel is closed.
    connect(this, &HistoryDisclosurePanel::expandedChanged, trailingLabel(),
            [label = trailingLabel()](bool expanded) { label->setVisible(!expanded); });
    // Called last, since it writes to the widgets made above and needs them to exist.
    refresh();
}

// The closed panel's summary comes from the model too, so the model is told of each show event,
// even while the content is folded.
void HistoryExportPanel::showEvent(QShowEvent* event) {
    HistoryDisclosurePanel::showEvent(event);
    model_.appear();
}

void HistoryExportPanel::confirm() {
    // The box belongs to the window, not to this panel, and may outlive it. Its callback therefore
    // holds the model and not the panel; the model has to live until the box is gone. The clear
    // panel's box is built the same way.
    HistoryExportPanelModel* model = &model_;
    confirmation_ =
        confirmationBox(window(), QStringLiteral("Export mit Klartext erstellen?"),
                        QStringLiteral("Diese Datei enthält die unverschlüsselten Diktat-Inhalte. Bewahre "
                                       "sie sicher auf."),
                        QStringLiteral("Trotzdem exportieren"), [model] { model->performSave(); });
    connect(confirmation_, &QMessageBox::rejected, &model_, &HistoryExportPanelModel::cancelConfirmation);
}

void HistoryExportPanel::refresh() {
    // setDate() emits dateChanged at once. Unguarded, writing days 10 to 20 over days 1 to 7 would
    // call setFromDay() with day 10 while to_ still showed day 7, changing the model in the middle
    // of this refresh.
    syncing_ = true;
    from_->setDate(model_.fromDay());
    to_->setDate(model_.toDay());
    syncing_ = false;
    for (const auto& [button, range] : quickRanges_) {
        button->setChecked(model_.quickRange() == range);
    }
    const auto allFormats = HistoryExportFormats::all();
    for (int i = 0; i < formats_.size(); ++i) {
        formats_[i]->setChecked(allFormats[static_cast<std::size_t>(i)] == model_.format());
    }
    // A format without a redacted form leaves nothing to choose: the privacy buttons hide and the
    // model's fixed note appears. Hidden buttons are marked too, so they are right when the choice
    // returns.
    const bool choice = HistoryExportFormats::supportsRedacted(model_.format());
    const auto allPrivacies = HistoryExportPrivacies::all();
    for (int i = 0; i < privacies_.size(); ++i) {
        privacies_[i]->setVisible(choice);
        privacies_[i]->setChecked(allPrivacies[static_cast<std::size_t>(i)] == model_.privacy());
    }
    fixedNote_->setVisible(!choice);
    fixedNote_->setText(model_.fixedPrivacyNote());
    preview_->setText(model_.previewSentence());
    banner_->setVisible(model_.showsPrivacyBanner());
    save_->setEnabled(model_.canSave());
    trailingLabel()->setText(model_.closedLabel());
    trailingLabel()->setVisible(!isExpanded());
}

// ---- HistoryClearPanel ----

HistoryClearPanel::HistoryClearPanel(HistoryClearPanelModel& model, QWidget* parent)
    : HistoryDisclosurePanel(QStringLiteral("trash"), Palette::red, QStringLiteral("Verlauf löschen"), parent)
    , model_(model) {
    trailingLabel()->hide();
    auto* column = new QVBoxLayout(content());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto* quick = new QHBoxLayout();
    quick->setSpacing(8);
    quick->addWidget(caption(QStringLiteral("Älter als:"), content()));
    using Mode = HistoryClearPanelModel::Mode;
    // refresh() repeats this list in the same order and tints by index, so a change here has to be
    // made there too. A longer list here alone would make it read past the end of its own array.
    const std::pair<const char*, Mode> modes[] = {{"7 Tage", Mode::olderThanDays(7)},
                                                  {"30 Tage", Mode::olderThanDays(30)},
                                                  {"90 Tage", Mode::olderThanDays(90)},
                                                  {"Alles löschen", Mode::all()}};
    for (const auto& [label, mode] : modes) {
        auto* button = smallButton(QString::fromUtf8(label), content());
        // Read before the button is appended, so the size is the button's own index: 0 for "7
        // Tage" up to 3 for "Alles löschen".
        button->setProperty("clearMode", quick_.size());
        connect(button, &QPushButton::clicked, this, [this, mode = mode] { model_.select(mode); });
        quick_ << button;
        quick->addWidget(button);
    }
    quick->addStretch(1);
    column->addLayout(quick);

    auto* manual = new QHBoxLayout();
    manual->setSpacing(8);
    manual->addWidget(caption(QStringLiteral("oder bis Datum:"), content()));
    date_ = dayEdit(QStringLiteral("Bis Datum"), content());
    manual->addWidget(date_);
    reset_ = smallButton(QStringLiteral("zurücksetzen"), content());
    reset_->setFlat(true);
    manual->addWidget(reset_);
    manual->addStretch(1);
    column->addLayout(manual);
    connect(date_, &QDateEdit::dateChanged, this, [this](const QDate& day) {
        if (!syncing_) {
            model_.chooseManualDate(day);
        }
    });
    connect(reset_, &QPushButton::clicked, this, [this] { model_.select(std::nullopt); });

    auto* previewRow = new QHBoxLayout();
    previewRow->setSpacing(4);
    previewRow->addWidget(
        makeSymbolLabel(QStringLiteral("info.circle"), ControlColors::secondary, 10, content()));
    preview_ = caption(QString(), content());
    previewRow->addWidget(preview_);
    previewRow->addStretch(1);
    column->addLayout(previewRow);

    auto* actionRow = new QHBoxLayout();
    actionRow->addStretch(1);
    delete_ = new QPushButton(QStringLiteral("Endgültig löschen"), content());
    setHistoryButtonSymbol(delete_, QStringLiteral("trash"), PaletteColor::rgb(1, 1, 1));
    tintRed(delete_, true);
    actionRow->addWidget(delete_);
    column->addLayout(actionRow);
    connect(delete_, &QPushButton::clicked, this, &HistoryClearPanel::requestDelete);
    connect(&model_, &HistoryClearPanelModel::changed, this, &HistoryClearPanel::refresh);
    // The model hears of the panel being opened, not of it being shown; while closed, this panel
    // displays nothing from the model.
    connect(this, &HistoryDisclosurePanel::expandedChanged, this, [this](bool expanded) {
        if (expanded) {
            contentShown();
        }
    });
    refresh();
}

void HistoryClearPanel::contentShown() {
    model_.appear();
}

// Only opens the question; the deletion runs from the box. A click while confirmation_ still holds
// a box does nothing, so boxes do not pile up.
void HistoryClearPanel::requestDelete() {
    if (!model_.canDelete() || confirmation_) {
        return;
    }
    HistoryClearPanelModel* model = &model_;
    confirmation_ = confirmationBox(window(), model_.confirmationTitle(), model_.confirmationMessage(),
                                    QStringLiteral("Endgültig löschen"), [model] { model->performDelete(); });
}

void HistoryClearPanel::refresh() {
    // The picker's range and day follow the model without counting as a pick.
    syncing_ = true;
    const auto [first, last] = model_.pickerRange();
    // The range goes first because the editor keeps its date inside it. If the old range ended on
    // day 10 and the new one ends on day 20, setting day 15 first would leave day 10. A narrower
    // range can move the date by itself, which is why this call is under the guard too.
    date_->setDateRange(first, last);
    date_->setDate(model_.manualDate());
    syncing_ = false;
    using Mode = HistoryClearPanelModel::Mode;
    const Mode modes[] = {Mode::olderThanDays(7), Mode::olderThanDays(30), Mode::olderThanDays(90),
                          Mode::all()};
    for (int i = 0; i < quick_.size(); ++i) {
        // An empty selection equals none of the modes, so no button is tinted then.
        tintRed(quick_[i], model_.selection() == modes[i]);
    }
    // With a quick mode or no selection the reset button is hidden. The selection is tested first
    // because kind cannot be read from an empty one.
    reset_->setVisible(model_.selection() && model_.selection()->kind == Mode::Kind::manual);
    preview_->setText(model_.previewText());
    delete_->setEnabled(model_.canDelete());
}

} // namespace wf
