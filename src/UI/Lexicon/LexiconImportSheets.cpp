/*
 * Builds the two import dialogs, one for a single library and one for a bundle, and keeps them in
 * step with their models. Control runs in a circle: a widget's signal calls the model, the model
 * emits `changed`, and `refresh` writes the model's state back into the widgets. Signal blockers,
 * the `syncing_` flag and comparisons before writing stop that circle from feeding itself. Each
 * dialog owns its model, deletes itself on closing, and calls the model's `cancel` both on
 * finishing and on destruction, relying on the model to report once.
 */
#include "UI/Lexicon/LexiconImportSheets.h"

#include "UI/Components/GermanFormat.h"
#include "UI/Components/PaletteColors.h"
#include "UI/Components/SymbolIcons.h"
#include "UI/Lexicon/LexiconControls.h"
#include "UI/Lexicon/LexiconImportTexts.h"

#include <QApplication>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace wf {

namespace {

using Action = LexiconImportPlan::EntryDelta::Action;

// The lines of an entry row, read by `EntryLinesDelegate`. Section rows have none, which is how
// the delegate tells them apart.
constexpr int linesRole = Qt::UserRole;
// The entry's id, set on entry rows; `itemChanged` and `syncChecks` use it to get from a row back
// to the plan.
constexpr int idRole = Qt::UserRole + 1;
// The action as an int, set on section rows and entry rows alike, so `itemChanged` can read it
// from whichever was ticked.
constexpr int actionRole = Qt::UserRole + 2;

const QColor orange(0xf0, 0x8c, 0x00);

QColor accent(const QWidget* widget) {
    return widget->palette().color(QPalette::Highlight);
}

// Names a palette role instead of a colour, so the label follows later palette changes.
void secondary(QLabel* label) {
    label->setForegroundRole(QPalette::PlaceholderText);
}

// Unlike `secondary`, this stores a fixed colour in the label's own palette, picked to suit the
// palette the label has at this moment.
void paintRed(QLabel* label) {
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, toQColor(Palette::red, colours));
    label->setPalette(colours);
}

// Gives each target a string that a combo box item can hold and `findData` can compare. The two
// words cannot collide with a merge target, whose key is the 36 characters of its id.
// `targetOfKey` is the inverse and has to change along with it.
QString tagKey(const LexiconImportTarget& target) {
    switch (target.kind) {
    case LexiconImportTarget::Kind::createNew:
        return QStringLiteral("new");
    case LexiconImportTarget::Kind::skip:
        return QStringLiteral("skip");
    case LexiconImportTarget::Kind::mergeInto:
        break;
    }
    return target.libId.toString(QUuid::WithoutBraces);
}

LexiconImportTarget targetOfKey(const QString& key) {
    if (key == QLatin1String("new")) {
        return LexiconImportTarget::createNew();
    }
    if (key == QLatin1String("skip")) {
        return LexiconImportTarget::skip();
    }
    // Text that is no id, such as the empty string from an item without data, becomes a null id.
    // The models look the id up and do nothing when no user library has it.
    return LexiconImportTarget::mergeInto(QUuid(key));
}

// Fills the picker with the choices and selects `current`, without signals.
void fillPicker(QComboBox* picker, const std::vector<LexiconImportChoice>& choices,
                const LexiconImportTarget& current) {
    const QSignalBlocker quiet(picker);
    // `refresh` runs on each keystroke in a name field, so the items are compared first and left
    // alone when titles and keys agree. Rebuilding them each time would disturb the picker for
    // nothing.
    bool same = picker->count() == static_cast<int>(choices.size());
    for (int i = 0; same && i < picker->count(); ++i) {
        const auto& choice = choices[static_cast<std::size_t>(i)];
        same = picker->itemText(i) == choice.title && picker->itemData(i).toString() == tagKey(choice.target);
    }
    if (!same) {
        picker->clear();
        for (const LexiconImportChoice& choice : choices) {
            picker->addItem(choice.title, tagKey(choice.target));
        }
    }
    // When `current` is not among the choices, for example because its library was removed,
    // `findData` gives -1 and the picker shows no selection.
    picker->setCurrentIndex(picker->findData(tagKey(current)));
}

// A rounded card whose fill follows the row's state.
class ImportCard : public QFrame {
public:
    explicit ImportCard(QWidget* parent)
        : QFrame(parent) {}
    void setFillOpacity(double opacity) {
        // The bundle sheet sets this for each card on every refresh; the test spares a repaint
        // when the row's state is the same.
        if (opacity != fillOpacity_) {
            fillOpacity_ = opacity;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        {
            // The inner block ends this painter before `QFrame::paintEvent` runs, which may open
            // its own; two painters must not be active on one widget.
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            // The text colour at low alpha darkens a light background and lightens a dark one, so
            // one value serves both schemes.
            QColor fill = palette().color(QPalette::WindowText);
            fill.setAlphaF(static_cast<float>(fillOpacity_));
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), 10, 10);
            painter.fillPath(path, fill);
        }
        QFrame::paintEvent(event);
    }

private:
    // The value for an active row; `refresh` lowers it to 0.04 for a skipped one.
    double fillOpacity_ = 0.08;
};

// The identical-only banner and similar strips: a tinted rounded background.
class TintedStrip : public QFrame {
public:
    explicit TintedStrip(QWidget* parent)
        : QFrame(parent) {}

protected:
    void paintEvent(QPaintEvent* event) override {
        {
            // Confined to the inner block for the same reason as in `ImportCard`: the base class
            // paints after this painter has ended.
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            QColor fill = palette().color(QPalette::WindowText);
            fill.setAlphaF(0.08F);
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), 8, 8);
            painter.fillPath(path, fill);
        }
        QFrame::paintEvent(event);
    }
};

// Entry rows of the preview: the term in medium weight, the hint lines
// below it smaller and in the secondary colour.
class EntryLinesDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Lets the style draw the row without its text, then draws the lines itself, since the style
    // would set them all in one font and colour.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QStringList lines = index.data(linesRole).toStringList();
        // Section headers carry no lines and keep the standard look.
        if (lines.isEmpty()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        // With the text gone, the call below still draws the background, the selection and the
        // check box.
        opt.text.clear();
        const QWidget* widget = opt.widget;
        QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        // The style's text area leaves out the check box, so the lines start beside it. The inset
        // of 2 has to fit into the height that `sizeHint` reserves.
        QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget).adjusted(2, 2, -2, -2);
        painter->save();
        const bool selected = (opt.state & QStyle::State_Selected) != 0;
        for (int i = 0; i < lines.size(); ++i) {
            QFont font = opt.font;
            if (i == 0) {
                font.setWeight(QFont::Medium);
            } else {
                // The same factor as in `sizeHint`; if the two differ, the lines no longer fit the
                // row.
                font.setPointSizeF(font.pointSizeF() * 0.85);
            }
            painter->setFont(font);
            QColor colour = opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
            // The hint lines are muted, and so is the term when the row has a foreground of its
            // own, as identical entries do. On a selected row the highlight's text colour wins,
            // because the muted one could be hard to read there.
            if (i > 0 || index.data(Qt::ForegroundRole).isValid()) {
                colour = selected ? colour : opt.palette.color(QPalette::PlaceholderText);
            }
            painter->setPen(colour);
            const QFontMetrics metrics(font);
            // `drawText` takes the baseline, hence the ascent. With the top at 10, an ascent of 13
            // and a height of 16, the baseline is at 23 and the next line's top at 10 + 16 + 1 =
            // 27.
            painter->drawText(area.left(), area.top() + metrics.ascent(),
                              metrics.elidedText(lines[i], Qt::ElideRight, area.width()));
            area.setTop(area.top() + metrics.height() + 1);
        }
        painter->restore();
    }

    // Keeps the standard size for rows of one line and for sections, and makes sure that taller
    // rows have room for what `paint` draws.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QStringList lines = index.data(linesRole).toStringList();
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        if (lines.size() > 1) {
            QStyleOptionViewItem opt = option;
            initStyleOption(&opt, index);
            QFont small = opt.font;
            small.setPointSizeF(small.pointSizeF() * 0.85);
            // One normal line, then each hint line with its gap of 1, and 8 for the insets. A term
            // 16 high with two hint lines of 14 needs 16 + 2 * 15 + 8 = 54.
            const int height = QFontMetrics(opt.font).height() +
                               static_cast<int>(lines.size() - 1) * (QFontMetrics(small).height() + 1) + 8;
            // The standard hint can be the larger one, for instance where the check box sets the
            // height, so the maximum is taken.
            size.setHeight(std::max(size.height(), height));
        }
        return size;
    }
};

QPushButton* footerButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    // Buttons in a dialog are auto-default, so a focused one would take Return for itself. Turned
    // off, Return stays with the button that `footer` makes the default.
    button->setAutoDefault(false);
    return button;
}

// "Abbrechen" and the import button at the trailing end; Return is the
// import button's while it is enabled, Escape rejects the dialog.
std::pair<QPushButton*, QPushButton*> footer(QDialog* sheet, QVBoxLayout* column) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    QPushButton* cancel = footerButton(QStringLiteral("Abbrechen"), sheet);
    QPushButton* confirm = footerButton(QStringLiteral("Importieren"), sheet);
    confirm->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(confirm);
    column->addLayout(row);
    // Rejecting emits `finished`, which the sheets connect to their model's `cancel`; the button
    // needs no connection to the model.
    QObject::connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
    return {cancel, confirm};
}

// The frame both sheets share. Because of `WA_DeleteOnClose` a sheet has to be created with `new`,
// and its creator must not use the pointer once the sheet has closed.
QVBoxLayout* sheetColumn(QDialog* sheet, const QString& title, QSize minimum) {
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowTitle(title);
    sheet->setMinimumSize(minimum);
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(24);
    return column;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QTreeWidgetItem* sectionItem(QTreeWidget* list, const QString& title, bool checkable) {
    auto* item = new QTreeWidgetItem(list, QStringList{title});
    QFont font = list->font();
    font.setWeight(QFont::DemiBold);
    item->setFont(0, font);
    // The flag lets the user toggle the box; the box itself appears once `syncChecks` has given
    // the item a check state.
    item->setFlags(checkable ? Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable
                             : Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setExpanded(true);
    return item;
}

} // namespace

// ---- badges ----

LexiconImportBadgeRow::LexiconImportBadgeRow(QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 0);
    row->setSpacing(12);
    // The order is that of the parameters of `setCounts`, which addresses the badges by position.
    // The colours are read from the palette once, at construction.
    const std::array<std::pair<QString, QColor>, 3> kinds{
        std::pair{QStringLiteral("Neu"), accent(this)},
        std::pair{QStringLiteral("Aktualisiert"), orange},
        std::pair{QStringLiteral("Identisch"), palette().color(QPalette::PlaceholderText)},
    };
    for (const auto& [label, colour] : kinds) {
        auto* capsule = new QFrame(this);
        // The name limits the style sheet to the capsule. `QLabel` is a `QFrame` too, so a plain
        // `QFrame` selector would give the labels inside a background of their own.
        capsule->setObjectName(QStringLiteral("importBadge"));
        QColor fill = colour;
        fill.setAlphaF(0.10F);
        // `HexArgb` writes the alpha into the colour text; the default format of `name` would drop
        // it and give an opaque capsule.
        capsule->setStyleSheet(QStringLiteral("QFrame#importBadge { background: %1; border-radius: 11px; }")
                                   .arg(fill.name(QColor::HexArgb)));
        auto* inner = new QHBoxLayout(capsule);
        inner->setContentsMargins(8, 4, 8, 4);
        inner->setSpacing(4);
        QLabel* count = LexiconControls::plainLabel(QStringLiteral("0"), capsule, 0.95, true);
        QPalette colours = count->palette();
        colours.setColor(QPalette::WindowText, colour);
        count->setPalette(colours);
        QLabel* name = LexiconControls::plainLabel(label, capsule, 0.85);
        secondary(name);
        inner->addWidget(count);
        inner->addWidget(name);
        row->addWidget(capsule);
        badges_.emplace_back(count, name);
    }
    row->addStretch(1);
}

// Has to receive the numbers in the order in which the constructor made the badges: new, updated,
// identical.
void LexiconImportBadgeRow::setCounts(int adds, int updates, int identicals) {
    const std::array counts{adds, updates, identicals};
    for (std::size_t i = 0; i < badges_.size(); ++i) {
        badges_[i].first->setText(GermanFormat::count(counts[i]));
    }
}

// Returns the badges as shown, number and label joined by a space, such as "0 Neu" before any
// count is set.
QStringList LexiconImportBadgeRow::texts() const {
    QStringList texts;
    for (const auto& [count, name] : badges_) {
        texts << count->text() + QLatin1Char(' ') + name->text();
    }
    return texts;
}

// ---- preview sheet ----

LexiconImportPreviewSheet::LexiconImportPreviewSheet(std::unique_ptr<LexiconImportPreviewModel> model,
                                                     QWidget* parent)
    : QDialog(parent)
    , model_(model.release()) {
    // Takes over the ownership released above. The model is a child object and dies after the
    // destructor's body has run, so the destructor can still call it.
    model_->setParent(this);
    setObjectName(QStringLiteral("importPreviewSheet"));
    QVBoxLayout* column = sheetColumn(this, QStringLiteral("Wörterbuch importieren"), QSize(640, 480));

    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    header->addWidget(LexiconControls::plainLabel(QStringLiteral("Wörterbuch importieren"), this, 1.3, true));
    // Created empty, like the subtitle; the `refresh` at the end of the constructor fills both.
    source_ = LexiconControls::plainLabel(QString(), this, 0.95);
    source_->setObjectName(QStringLiteral("importSource"));
    secondary(source_);
    header->addWidget(source_);
    subtitle_ = LexiconControls::plainLabel(QString(), this, 0.95);
    subtitle_->setObjectName(QStringLiteral("importSubtitle"));
    secondary(subtitle_);
    header->addWidget(subtitle_);
    badges_ = new LexiconImportBadgeRow(this);
    header->addWidget(badges_);
    column->addLayout(header);

    auto* target = new QVBoxLayout;
    target->setSpacing(8);
    target->addWidget(LexiconControls::plainLabel(QStringLiteral("Ziel"), this, 0.95, true));
    picker_ = new QComboBox(this);
    picker_->setObjectName(QStringLiteral("importTarget"));
    picker_->setAccessibleName(QStringLiteral("Ziel"));
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    target->addWidget(picker_, 0, Qt::AlignLeft);
    // Holds label and field together, so `refresh` can hide the whole line while the target is a
    // merge.
    nameRow_ = new QWidget(this);
    auto* nameLine = new QHBoxLayout(nameRow_);
    nameLine->setContentsMargins(0, 0, 0, 0);
    nameLine->setSpacing(8);
    QLabel* nameLabel = LexiconControls::plainLabel(QStringLiteral("Name"), nameRow_, 0.85);
    secondary(nameLabel);
    nameField_ = new QLineEdit(nameRow_);
    nameField_->setObjectName(QStringLiteral("importName"));
    nameField_->setPlaceholderText(QStringLiteral("Wörterbuch-Name"));
    nameField_->setAccessibleName(QStringLiteral("Name"));
    // Set before `textChanged` is connected, so the initial name does not come back as an edit.
    nameField_->setText(model_->createName());
    nameLine->addWidget(nameLabel);
    nameLine->addWidget(nameField_, 1);
    target->addWidget(nameRow_);
    nameWarning_ = LexiconControls::plainLabel(QStringLiteral("Name erforderlich"), this, 0.85);
    nameWarning_->setObjectName(QStringLiteral("nameRequired"));
    paintRed(nameWarning_);
    target->addWidget(nameWarning_);
    column->addLayout(target);

    // An empty layout that keeps the banner's place between target and divider; `refresh` puts the
    // strip in when there is something to say.
    bannerSlot_ = new QVBoxLayout;
    column->addLayout(bannerSlot_);
    column->addWidget(divider(this));

    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("importEntries"));
    list_->setAccessibleName(QStringLiteral("Einträge"));
    list_->setHeaderHidden(true);
    list_->setRootIsDecorated(false);
    // The sections stay open: no decoration, no collapsing, and `rebuildList` expands them after
    // filling.
    list_->setItemsExpandable(false);
    // Rows differ in height: an addition has two lines, an update up to three and an identical
    // entry one.
    list_->setUniformRowHeights(false);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list_->setItemDelegate(new EntryLinesDelegate(list_));
    column->addWidget(list_, 1);

    std::tie(cancel_, import_) = footer(this, column);

    // `activated` reports the user's choices and not `setCurrentIndex`, so filling the picker
    // cannot start a change of target.
    connect(picker_, &QComboBox::activated, this,
            [this](int index) { model_->setResolution(targetOfKey(picker_->itemData(index).toString())); });
    // Also fires when `refresh` writes the field, but `setCreateName` ignores a name it already
    // has.
    connect(nameField_, &QLineEdit::textChanged, model_, &LexiconImportPreviewModel::setCreateName);
    connect(list_, &QTreeWidget::itemChanged, this, &LexiconImportPreviewSheet::itemChanged);
    connect(import_, &QPushButton::clicked, model_, &LexiconImportPreviewModel::importNow);
    // Escape, "Abbrechen" and the window manager's close all end here.
    connect(this, &QDialog::finished, model_, &LexiconImportPreviewModel::cancel);
    // The model emits `planReplaced` before `changed`, so the rows exist by the time `refresh`
    // sets their ticks.
    connect(model_, &LexiconImportPreviewModel::planReplaced, this, &LexiconImportPreviewSheet::rebuildList);
    connect(model_, &LexiconImportPreviewModel::changed, this, &LexiconImportPreviewSheet::refresh);
    // The model has emitted nothing for its initial state, so list and fields are filled by hand
    // once.
    rebuildList();
    refresh();
}

LexiconImportPreviewSheet::~LexiconImportPreviewSheet() {
    // Deleted without having finished (its presenter went away): still one
    // report, from a sheet that is already off screen.
    hide();
    // Dropped by the model if the sheet has already finished or imported. It has to run here,
    // while the child model still exists.
    model_->cancel();
}

void LexiconImportPreviewSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A show event can come again, for instance after the window was hidden; the focus is then
    // left where the user had it.
    if (!focusedOnce_) {
        focusedOnce_ = true;
        // The rows are measured again in the fonts the window got on screen.
        list_->doItemsLayout();
        if (model_->wantsNameFocus()) {
            nameField_->setFocus();
        } else {
            picker_->setFocus();
        }
    }
}

// Writes the model's whole state into the widgets, whatever has changed, except for the rows of
// the list, which `rebuildList` makes. It can run at any time and as often as needed.
void LexiconImportPreviewSheet::refresh() {
    const LexiconImportPlan& plan = model_->plan();
    source_->setText(model_->sourceLine());
    subtitle_->setText(model_->resolutionSubtitle());
    badges_->setCounts(plan.addCount(), plan.updateCount(), plan.identicalCount());
    fillPicker(picker_, model_->choices(), model_->resolutionTag());

    const bool createNew = model_->resolutionTag().kind == LexiconImportTarget::Kind::createNew;
    nameRow_->setVisible(createNew);
    // `setText` moves the cursor to the end, so writing an equal text would disturb someone typing
    // in the middle of the name.
    if (nameField_->text() != model_->createName()) {
        nameField_->setText(model_->createName());
    }
    nameWarning_->setVisible(createNew && model_->createNameTrimmedIsEmpty());

    const auto banner = model_->identicalOnlyBanner();
    // A banner with outdated text is dropped and built again below. The label sits in a strip, so
    // its parent has to go; `deleteLater` postpones that, and the pointer is cleared at once so
    // that the next test sees no banner.
    if (identicalBanner_ != nullptr && (!banner || identicalBanner_->text() != *banner)) {
        identicalBanner_->parentWidget()->deleteLater();
        identicalBanner_ = nullptr;
    }
    if (banner && identicalBanner_ == nullptr) {
        auto* strip = new TintedStrip(this);
        auto* line = new QHBoxLayout(strip);
        line->setContentsMargins(16, 8, 16, 8);
        line->setSpacing(8);
        auto* seal = new QLabel(strip);
        seal->setPixmap(SymbolIcons::icon(QStringLiteral("checkmark.circle")).pixmap(16, 16));
        identicalBanner_ = LexiconControls::plainLabel(*banner, strip, 0.95);
        identicalBanner_->setObjectName(QStringLiteral("identicalOnly"));
        identicalBanner_->setWordWrap(true);
        secondary(identicalBanner_);
        line->addWidget(seal, 0, Qt::AlignTop);
        line->addWidget(identicalBanner_, 1);
        bannerSlot_->addWidget(strip);
    }
    // Runs on each change, because one tick can alter the section's box as well as the entry's
    // own.
    syncChecks();
    import_->setEnabled(!model_->isImportDisabled());
}

// Throws the rows away and makes them again from the model's deltas. The items carry ids and
// actions rather than pointers into the plan, so a replaced plan leaves nothing dangling in the
// list.
void LexiconImportPreviewSheet::rebuildList() {
    const QSignalBlocker quiet(list_);
    list_->clear();
    const auto lines = [](const LexiconImportPlan::EntryDelta& delta) {
        // The term comes first, in the place that `paint` sets in medium weight. An identical
        // entry stays at that one line.
        QStringList text{delta.source.term};
        if (delta.action == Action::add) {
            text << LexiconImportTexts::hintLine(delta.source);
        } else if (delta.action == Action::update) {
            // The line with the old state appears when the delta has a target entry; the new state
            // is shown either way.
            if (delta.target) {
                text << QStringLiteral("vorher   ") + LexiconImportTexts::hintLine(*delta.target);
            }
            text << QStringLiteral("neu   ") + LexiconImportTexts::hintLine(delta.source);
        }
        return text;
    };
    for (const Action action : {Action::add, Action::update, Action::identical}) {
        const auto deltas = model_->deltas(action);
        // No header for an empty section, whose box would have nothing to stand for.
        if (deltas.empty()) {
            continue;
        }
        QTreeWidgetItem* section =
            sectionItem(list_, LexiconImportTexts::sectionTitle(action, static_cast<int>(deltas.size())),
                        action != Action::identical);
        section->setData(0, actionRole, static_cast<int>(action));
        if (action == Action::identical) {
            section->setForeground(0, palette().brush(QPalette::PlaceholderText));
        }
        for (const auto& delta : deltas) {
            const QStringList text = lines(delta);
            // Filled before it joins the tree, which measures it once.
            auto* item = new QTreeWidgetItem(QStringList{text.join(QLatin1Char('\n'))});
            // The joined text above is the item's display text, which the standard size hint
            // measures; this list is what the delegate paints.
            item->setData(0, linesRole, text);
            item->setData(0, idRole, delta.id());
            item->setData(0, actionRole, static_cast<int>(action));
            if (action == Action::identical) {
                // Not checkable, and `syncChecks` passes over the section, so no box appears.
                item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
                item->setForeground(0, palette().brush(QPalette::PlaceholderText));
            } else {
                item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
            }
            section->addChild(item);
        }
    }
    // Comes after the children were added; the user could not open a section that was left closed.
    list_->expandAll();
    list_->setVisible(list_->topLevelItemCount() > 0);
    syncChecks();
}

// Copies the plan's ticks into the boxes. Setting a check state would normally emit `itemChanged`,
// and that would write the ticks back into the model in the middle of the copying; the blocker and
// `syncing_` both prevent it.
void LexiconImportPreviewSheet::syncChecks() {
    const QSignalBlocker quiet(list_);
    syncing_ = true;
    for (int s = 0; s < list_->topLevelItemCount(); ++s) {
        QTreeWidgetItem* section = list_->topLevelItem(s);
        const auto action = static_cast<Action>(section->data(0, actionRole).toInt());
        if (action == Action::identical) {
            continue;
        }
        // There are two states and no partial one: with 2 of 3 entries ticked the header is clear,
        // and a click on it then selects all 3.
        section->setCheckState(0, model_->isSectionSelected(action) ? Qt::Checked : Qt::Unchecked);
        for (int i = 0; i < section->childCount(); ++i) {
            QTreeWidgetItem* item = section->child(i);
            const QUuid id = item->data(0, idRole).toUuid();
            // Asks the sets by id, since the row holds no delta that could be passed to
            // `isSelected`.
            const bool ticked = action == Action::add ? model_->plan().selectedAddIds.contains(id)
                                                      : model_->plan().selectedUpdateIds.contains(id);
            item->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
        }
    }
    syncing_ = false;
    list_->viewport()->update();
}

// Passes a click on a box to the model, whose `changed` leads back to `syncChecks`. Ticking the
// last open entry of a section this way ticks its header too.
void LexiconImportPreviewSheet::itemChanged(QTreeWidgetItem* item) {
    if (syncing_) {
        return;
    }
    const auto action = static_cast<Action>(item->data(0, actionRole).toInt());
    const bool ticked = item->checkState(0) == Qt::Checked;
    // An item without a parent is a section header and stands for all its entries.
    if (item->parent() == nullptr) {
        model_->setSectionSelected(action, ticked);
    } else {
        model_->setSelected(item->data(0, idRole).toUuid(), action, ticked);
    }
}

// ---- bundle sheet ----

LexiconBundleImportSheet::LexiconBundleImportSheet(std::unique_ptr<LexiconBundleImportModel> model,
                                                   QWidget* parent)
    : QDialog(parent)
    , model_(model.release()) {
    // As in the preview sheet, the dialog becomes the owner of the released model.
    model_->setParent(this);
    setObjectName(QStringLiteral("bundleImportSheet"));
    // Counted once: the model offers no way to add or remove rows, so cards and rows stay matched
    // by position.
    const int rowCount = static_cast<int>(model_->rows().size());
    QVBoxLayout* column = sheetColumn(this, LexiconImportTexts::bundleTitle(rowCount), QSize(700, 520));

    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    title_ = LexiconControls::plainLabel(LexiconImportTexts::bundleTitle(rowCount), this, 1.3, true);
    header->addWidget(title_);
    QLabel* source =
        LexiconControls::plainLabel(LexiconImportTexts::bundleSourceLine(model_->fileName()), this, 0.95);
    secondary(source);
    header->addWidget(source);
    totals_ = new LexiconImportBadgeRow(this);
    header->addWidget(totals_);
    column->addLayout(header);
    column->addWidget(divider(this));

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* content = new QWidget(scroll);
    auto* cardsColumn = new QVBoxLayout(content);
    // The margin of 8 on the right separates the cards from the scroll bar, which stays visible.
    cardsColumn->setContentsMargins(0, 0, 8, 0);
    cardsColumn->setSpacing(16);
    for (int index = 0; index < rowCount; ++index) {
        // The index passed here is the card's place in `cards_` and the row's place in the model;
        // the handlers in `buildCard` rely on both.
        cards_.push_back(buildCard(index, content));
        cardsColumn->addWidget(cards_.back().frame);
    }
    cardsColumn->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);

    std::tie(cancel_, import_) = footer(this, column);
    connect(import_, &QPushButton::clicked, model_, &LexiconBundleImportModel::applyAll);
    connect(this, &QDialog::finished, model_, &LexiconBundleImportModel::cancel);
    connect(model_, &LexiconBundleImportModel::changed, this, &LexiconBundleImportSheet::refresh);
    refresh();
}

LexiconBundleImportSheet::~LexiconBundleImportSheet() {
    hide();
    // The last chance for a report when the sheet is deleted without finishing; otherwise the
    // model drops it.
    model_->cancel();
}

// Creates the widgets and the connections of one row. What depends on the row's state, such as
// choices, counts, visibility and opacity, is left to `refresh`.
LexiconBundleImportSheet::Card LexiconBundleImportSheet::buildCard(int index, QWidget* parent) {
    const auto& row = model_->rows()[static_cast<std::size_t>(index)];
    // The name in the file, which heads the card even when the user types another one for the new
    // library.
    const QString name = row.plan.sourceDocument.library.name;
    Card card;
    auto* frame = new ImportCard(parent);
    // Numbered by position, because two libraries of a file can share a name.
    frame->setObjectName(QStringLiteral("bundleRow-%1").arg(index));
    // The frame takes ownership of the effect. `refresh` casts it back to this type, so another
    // kind of effect must not be set here.
    frame->setGraphicsEffect(new QGraphicsOpacityEffect(frame));
    card.frame = frame;
    auto* lines = new QVBoxLayout(frame);
    lines->setContentsMargins(16, 16, 16, 16);
    lines->setSpacing(8);

    auto* top = new QHBoxLayout;
    top->setSpacing(16);
    auto* heading = new QVBoxLayout;
    heading->setSpacing(2);
    heading->addWidget(LexiconControls::plainLabel(name, frame, 1.05, true));
    QLabel* count = LexiconControls::plainLabel(
        LexiconImportTexts::entryCount(static_cast<int>(row.plan.sourceDocument.entries.size())), frame,
        0.85);
    secondary(count);
    heading->addWidget(count);
    top->addLayout(heading, 1);
    card.picker = new QComboBox(frame);
    card.picker->setObjectName(QStringLiteral("bundleTarget"));
    card.picker->setAccessibleName(QStringLiteral("Ziel für „") + name + QStringLiteral("“"));
    card.picker->setMaximumWidth(260);
    top->addWidget(card.picker, 0, Qt::AlignTop);
    lines->addLayout(top);

    card.nameRow = new QWidget(frame);
    auto* nameLine = new QHBoxLayout(card.nameRow);
    nameLine->setContentsMargins(0, 0, 0, 0);
    nameLine->setSpacing(8);
    QLabel* nameLabel = LexiconControls::plainLabel(QStringLiteral("Name"), card.nameRow, 0.85);
    secondary(nameLabel);
    // Gets its text in the constructor, before the connection below. `refresh` does not write this
    // field; from here on the name flows from field to model.
    card.nameField = new QLineEdit(row.customName, card.nameRow);
    card.nameField->setObjectName(QStringLiteral("bundleName"));
    card.nameField->setPlaceholderText(QStringLiteral("Wörterbuch-Name"));
    card.nameField->setAccessibleName(QStringLiteral("Name für „") + name + QStringLiteral("“"));
    nameLine->addWidget(nameLabel);
    nameLine->addWidget(card.nameField, 1);
    lines->addWidget(card.nameRow);

    card.badgeLine = new QWidget(frame);
    auto* badgeLine = new QHBoxLayout(card.badgeLine);
    badgeLine->setContentsMargins(0, 0, 0, 0);
    badgeLine->setSpacing(12);
    card.badges = new LexiconImportBadgeRow(card.badgeLine);
    badgeLine->addWidget(card.badges, 1);
    card.details = new QPushButton(card.badgeLine);
    card.details->setObjectName(QStringLiteral("bundleDetails"));
    card.details->setFlat(true);
    card.details->setAutoDefault(false);
    QPalette muted = card.details->palette();
    muted.setColor(QPalette::ButtonText, muted.color(QPalette::PlaceholderText));
    card.details->setPalette(muted);
    QFont small = card.details->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    card.details->setFont(small);
    badgeLine->addWidget(card.details);
    lines->addWidget(card.badgeLine);

    card.detailList = LexiconControls::plainLabel(QString(), frame, 0.85);
    card.detailList->setObjectName(QStringLiteral("bundleDetailList"));
    card.detailList->setWordWrap(true);
    card.detailList->setContentsMargins(0, 2, 0, 0);
    secondary(card.detailList);
    lines->addWidget(card.detailList);

    card.nameWarning = LexiconControls::plainLabel(QStringLiteral("Name erforderlich"), frame, 0.85);
    card.nameWarning->setObjectName(QStringLiteral("nameRequired"));
    paintRed(card.nameWarning);
    lines->addWidget(card.nameWarning);

    // Captures the index and looks the card up when called: `card` is a local that is about to be
    // returned, and `cards_` may move its elements while it grows.
    connect(card.picker, &QComboBox::activated, this, [this, index](int item) {
        const QComboBox* picker = cards_[static_cast<std::size_t>(index)].picker;
        model_->applyResolutionChange(index, targetOfKey(picker->itemData(item).toString()));
    });
    connect(card.nameField, &QLineEdit::textChanged, this,
            [this, index](const QString& text) { model_->setCustomName(index, text); });
    connect(card.details, &QPushButton::clicked, this, [this, index] { model_->toggleExpanded(index); });
    return card;
}

void LexiconBundleImportSheet::refresh() {
    const auto totals = model_->totals();
    totals_->setCounts(totals.adds, totals.updates, totals.identicals);
    // Fetched once, as the choices are the same for each card; what differs is the selected
    // target.
    const auto choices = model_->choices();
    for (std::size_t i = 0; i < cards_.size(); ++i) {
        const auto& row = model_->rows()[i];
        Card& card = cards_[i];
        fillPicker(card.picker, choices, row.resolutionTag);
        const bool createNew = row.resolutionTag.kind == LexiconImportTarget::Kind::createNew;
        card.nameRow->setVisible(createNew);
        // A skipped row keeps its plan and so its counts. They are still set on the next line, but
        // the whole line, details button included, is hidden.
        card.badgeLine->setVisible(row.isActive());
        card.badges->setCounts(row.plan.addCount(), row.plan.updateCount(), row.plan.identicalCount());
        card.details->setVisible(!row.plan.entryDeltas.empty());
        card.details->setText(row.isExpanded ? QStringLiteral("Details ausblenden")
                                             : QStringLiteral("Details"));
        card.details->setIcon(SymbolIcons::icon(row.isExpanded ? QStringLiteral("chevron.down")
                                                               : QStringLiteral("chevron.right")));
        card.detailList->setText(LexiconImportTexts::detailLines(row.plan).join(QLatin1Char('\n')));
        // Shown when the row is open, takes part and has lines; a skipped row remembers that it
        // was open and shows them again once it is active.
        card.detailList->setVisible(row.isExpanded && row.isActive() && !card.detailList->text().isEmpty());
        card.nameWarning->setVisible(row.nameRequired());
        // Both casts rest on `buildCard`, which makes each frame an `ImportCard` with an opacity
        // effect. A skipped row gets a fainter fill and its whole content at 0.6.
        static_cast<ImportCard*>(card.frame)->setFillOpacity(row.isActive() ? 0.08 : 0.04);
        static_cast<QGraphicsOpacityEffect*>(card.frame->graphicsEffect())
            ->setOpacity(row.isActive() ? 1.0 : 0.6);
    }
    // The caption follows the number of rows that are not skipped, whether or not they have
    // entries ticked.
    import_->setText(LexiconImportTexts::bundleImportButton(model_->activeCount()));
    import_->setEnabled(!model_->isImportDisabled());
}

} // namespace wf
