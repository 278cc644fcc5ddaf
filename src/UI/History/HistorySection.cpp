/*
 * Builds the history list once and then keeps it in step with the list model through signals. One
 * entry that comes or goes changes its own row; a republished list goes to rebuild, which first
 * tries to append below what is shown and otherwise lays out everything again. Row widgets are
 * kept in rows_ by entry id, also while out of the layout, so that takeRow can use them again.
 * headers_ holds the day headings in group order, and insertRow and removeRow count their
 * positions in groups_ from it, so the two must change together.
 */
#include "UI/History/HistorySection.h"

#include "UI/Components/ListKeyboard.h"
#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SharedControls.h"
#include "UI/History/HistoryBatchColumn.h"
#include "UI/History/HistoryFilterBar.h"
#include "UI/History/HistoryListModel.h"
#include "UI/History/HistoryRowParts.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

namespace wf {

namespace {

// "Verschlüsselt" with the lock, on a faint rounded background.
class EncryptionBadge : public QFrame {
public:
    explicit EncryptionBadge(QWidget* parent)
        : QFrame(parent) {}

protected:
    // The card is painted first so that the frame's own painting lies on top of it.
    void paintEvent(QPaintEvent* event) override {
        paintHistoryCard(this, ControlColors::secondary.withOpacity(0.08), std::nullopt, 6);
        QFrame::paintEvent(event);
    }
};

} // namespace

HistorySection::HistorySection(HistoryListModel& model, const QString& emptyHint,
                               HistoryRowModel::Ports rowPorts, HistoryRow::Services rowServices,
                               QWidget* parent)
    : QWidget(parent)
    , model_(model)
    , rowModels_(model, std::move(rowPorts))
    , rowServices_(std::move(rowServices)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    const QString title = QStringLiteral("Verlauf");
    // The title is a button only when the list is limited and a show-all handler was given. Just
    // one of titleButton_ and titleLabel_ is set here; the other stays null, so users of the
    // accessors must check.
    if (model_.isLimitMode() && model_.options().onShowAllHistory) {
        titleButton_ = new QPushButton(title, this);
        titleButton_->setFlat(true);
        titleButton_->setToolTip(QStringLiteral("Alle Einträge ansehen"));
        QFont font = titleButton_->font();
        font.setPointSizeF(font.pointSizeF() * 1.25);
        font.setBold(true);
        titleButton_->setFont(font);
        connect(titleButton_, &QPushButton::clicked, this, [this] { model_.showAllHistory(); });
        header->addWidget(titleButton_);
    } else {
        titleLabel_ = makeHistoryLabel(title, ControlColors::primary, 1.25, true, this);
        header->addWidget(titleLabel_);
    }
    auto* badge = new EncryptionBadge(this);
    auto* badgeRow = new QHBoxLayout(badge);
    badgeRow->setContentsMargins(4, 2, 4, 2);
    badgeRow->setSpacing(4);
    badgeRow->addWidget(makeSymbolLabel(QStringLiteral("lock.fill"), ControlColors::secondary, 8, badge));
    badgeRow->addWidget(
        makeHistoryLabel(QStringLiteral("Verschlüsselt"), ControlColors::secondary, 0.85, false, badge));
    infoButton_ = makeHistoryIconButton(QStringLiteral("info.circle"), ControlColors::secondary,
                                        QStringLiteral("Details zur Verschlüsselung"), {}, badge);
    badgeRow->addWidget(infoButton_);
    header->addWidget(badge);
    header->addStretch(1);
    subtitle_ = makeHistoryLabel(QString(), ControlColors::secondary, 0.9, false, this);
    header->addWidget(subtitle_);
    column->addLayout(header);

    encryptionPopup_ = new HistoryPopup(infoButton_, 320);
    auto* info = new QVBoxLayout(encryptionPopup_);
    info->setContentsMargins(16, 16, 16, 16);
    info->setSpacing(8);
    const auto addWrapped = [&](const QString& text, double scale, bool bold, const PaletteColor& color) {
        auto* label = makeHistoryLabel(text, color, scale, bold, encryptionPopup_);
        label->setWordWrap(true);
        info->addWidget(label);
    };
    addWrapped(QStringLiteral("Verschlüsselte Texte"), 0.9, true, ControlColors::primary);
    addWrapped(QStringLiteral(
                   "Roh-Transkript, geglätteter Text, deine Korrekturen und Kommentare werden mit AES-GCM "
                   "(256 Bit) verschlüsselt. Der Schlüssel liegt in dem Schlüsselbund dieses Geräts und "
                   "verlässt es nicht."),
               0.85, false, ControlColors::primary);
    auto* divider = new QFrame(encryptionPopup_);
    divider->setFrameShape(QFrame::HLine);
    info->addWidget(divider);
    addWrapped(QStringLiteral("Klartext-Metadaten"), 0.9, true, ControlColors::primary);
    addWrapped(QStringLiteral(
                   "Zeitstempel, Ziel-App, Wortanzahl, Audio-Dauer, verwendete Engine und Layer-3-Backend "
                   "bleiben unverschlüsselt. Sie werden für Filter, Statistiken und Reproduzierbarkeit "
                   "benötigt."),
               0.85, false, ControlColors::secondary);
    connect(infoButton_, &QToolButton::clicked, this, [this] {
        if (encryptionPopup_->isVisible()) {
            encryptionPopup_->hide();
        } else {
            encryptionPopup_->showBelowAnchor();
        }
    });

    // The placeholder and body_ share the column; refreshFrame shows one and hides the other.
    empty_ = new EmptyHistoryView(emptyHint, this);
    column->addWidget(empty_);
    body_ = new QWidget(this);
    auto* bodyColumn = new QVBoxLayout(body_);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(8);
    filterBar_ = new HistoryFilterBar(model_, body_);
    bodyColumn->addWidget(filterBar_);
    noMatches_ =
        makeHistoryLabel(QStringLiteral("Keine Treffer."), ControlColors::secondary, 0.9, false, body_);
    noMatches_->setContentsMargins(0, 16, 0, 16);
    bodyColumn->addWidget(noMatches_);
    groups_ = new HistoryBatchColumn(8, body_);
    ListKeyboard::markList(groups_, title);
    bodyColumn->addWidget(groups_);
    // Both links stay hidden until the list's first count says whether they
    // are due and what they read: a shown button without a text is a
    // nameless stop for the keyboard and the screen reader.
    showAll_ = new QPushButton(body_);
    showAll_->setFlat(true);
    showAll_->hide();
    connect(showAll_, &QPushButton::clicked, this, [this] { model_.showAllHistory(); });
    bodyColumn->addWidget(showAll_, 0, Qt::AlignLeft);
    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(0, 16, 0, 0);
    loadMore_ = new QPushButton(body_);
    loadMore_->hide();
    connect(loadMore_, &QPushButton::clicked, &model_, &HistoryListModel::loadMore);
    footer->addStretch(1);
    footer->addWidget(loadMore_);
    footer->addStretch(1);
    bodyColumn->addLayout(footer);
    column->addWidget(body_);
    column->addStretch(1);

    // insertRow and removeRow do not call refreshFrame. The placeholder, the footers and the
    // visibility of groups_ follow a single-row change only through countsChanged.
    connect(&model_, &HistoryListModel::cachesChanged, this, &HistorySection::rebuild);
    connect(&model_, &HistoryListModel::rowInserted, this, &HistorySection::insertRow);
    connect(&model_, &HistoryListModel::rowRemoved, this, &HistorySection::removeRow);
    connect(&model_, &HistoryListModel::countsChanged, this, &HistorySection::refreshFrame);
    connect(&model_, &HistoryListModel::filterStateChanged, this,
            [this] { subtitle_->setText(model_.headerSubtitle()); });
    connect(&model_, &HistoryListModel::filtersReset, this, [this] {
        // Now, and once more when the emptied search has rebuilt the list.
        listTopPending_ = true;
        showListTop();
    });
    // Comes last, so that signals sent from here find the connections and the widgets they work
    // on.
    model_.appear();
}

HistorySection::~HistorySection() = default;

// Reuses the kept row only while its model still shows the record at this place; a row for an
// outdated record is deleted at once and made anew. An id in rows_ is not enough, as its QPointer
// is null once the widget has been destroyed. The caller puts the result into the layout.
HistoryRow* HistorySection::takeRow(std::size_t group, std::size_t entry) {
    const QUuid id = rowModels_.idAt(group, entry);
    auto found = rows_.find(id);
    if (found != rows_.end() && found->second && rowModels_.shows(found->second->model(), group, entry)) {
        return found->second;
    }
    if (found != rows_.end() && found->second) {
        delete found->second;
    }
    auto* row = new HistoryRow(rowModels_.make(group, entry), rowServices_, groups_);
    rows_[id] = row;
    return row;
}

// Chooses between three states. Without entries only the placeholder shows. With 40 entries and a
// search that matches none, hasEntries is true but the groups are empty: body_ stays, so the
// filter bar can still be changed, and "Keine Treffer." takes the place of the list.
void HistorySection::refreshFrame() {
    const bool hasEntries = model_.hasEntries();
    subtitle_->setVisible(hasEntries);
    subtitle_->setText(model_.headerSubtitle());
    empty_->setVisible(!hasEntries);
    body_->setVisible(hasEntries);
    const bool hasGroups = !rowModels_.groups().empty();
    noMatches_->setVisible(!hasGroups);
    groups_->setVisible(hasGroups);
    // A missing label means the link is not due: it is hidden and its text emptied.
    const auto showAll = model_.showAllLabel();
    showAll_->setVisible(showAll.has_value());
    showAll_->setText(showAll.value_or(QString()));
    loadMore_->setVisible(model_.shouldShowLoadMoreFooter());
    loadMore_->setText(model_.loadMoreLabel());
}

// appendRows compares a shown header with the upper-cased group label, so a change to the text
// made here has to be made there too.
QLabel* HistorySection::makeGroupHeader(const QString& label) {
    auto* header = makeHistoryLabel(label.toUpper(), ControlColors::secondary, 0.9, true, groups_);
    header->setContentsMargins(0, 24, 0, 0);
    return header;
}

// `group` and `row` are places in the model's list with the new entry already in it. Indexes
// outside that list are ignored.
void HistorySection::insertRow(int group, int row, bool newGroup) {
    const std::vector<HistoryRowModelFactory::Group> groups = rowModels_.groups();
    if (group < 0 || static_cast<std::size_t>(group) >= groups.size()) {
        return;
    }
    if (row < 0 || static_cast<std::size_t>(row) >= groups[static_cast<std::size_t>(group)].rows) {
        return;
    }
    // The header has to be in place before the row, whose position is counted from
    // headers_[group]. A new group 0 goes where the old first header stands and moves that one to
    // index 1 of headers_; a group past the last header goes to the end of the column.
    if (newGroup) {
        auto* header = makeGroupHeader(groups[static_cast<std::size_t>(group)].label);
        const int at = group < headers_.size() ? groups_->indexOf(headers_[group]) : groups_->count();
        groups_->insertWidget(at, header);
        headers_.insert(group, header);
        header->show();
    }
    HistoryRow* widget = takeRow(static_cast<std::size_t>(group), static_cast<std::size_t>(row));
    // The rows of a group lie directly below its header: with the header at 4, row 2 goes to 4 + 1
    // + 2 = 7.
    groups_->insertWidget(groups_->indexOf(headers_[group]) + 1 + row, widget);
    // A widget created under a parent that is already visible stays hidden until it is shown.
    widget->show();
    chainRows();
}

// `group` and `row` are places as they were before the removal. They are looked up through
// headers_ and not through the model's groups, which may no longer hold the group.
void HistorySection::removeRow(int group, int row, bool groupRemoved, bool forgotten) {
    if (group < 0 || group >= headers_.size()) {
        return;
    }
    const int headerAt = groups_->indexOf(headers_[group]);
    if (auto* widget = qobject_cast<HistoryRow*>(groups_->takeAt(headerAt + 1 + row))) {
        // Without `forgotten` the row only leaves the layout; it stays in rows_, where takeRow can
        // find it again.
        if (forgotten) {
            rows_.erase(widget->model().view().id);
            // Later: the row's own delete button may be what got here.
            widget->deleteLater();
        }
    }
    // headerAt still holds, because the row taken out above lay below the header.
    if (groupRemoved) {
        groups_->takeAt(headerAt);
        delete headers_.takeAt(group);
    }
}

// Judges by what the store holds, not by what is shown, so rows hidden by a filter survive.
// Entries whose widget is already gone are dropped as well; deleting their null pointer does
// nothing.
void HistorySection::forgetRemovedRows() {
    const QSet<QUuid> stored = model_.storedIds();
    for (auto it = rows_.begin(); it != rows_.end();) {
        if (!it->second || !stored.contains(it->first)) {
            delete it->second;
            it = rows_.erase(it);
        } else {
            ++it;
        }
    }
}

// Compares first and changes nothing until every shown widget has matched, so that rebuild can
// start over after a false. With "HEUTE" and two rows shown, a list of three rows today and one
// yesterday adds the third row, the next header and its row. Were that next header already shown,
// the third row would meet it at index 3 and the result would be false. An unchanged list returns
// true with nothing added.
bool HistorySection::appendRows() {
    const std::vector<HistoryRowModelFactory::Group> groups = rowModels_.groups();
    const int shown = groups_->count();
    // An empty column is left to rebuild, which fills it with replaceAll.
    if (shown == 0) {
        return false;
    }
    // The groups read as the layout holds them: each header, then its rows.
    int at = 0;
    std::vector<std::pair<int, std::size_t>> added; // group, entry (npos: the header)
    constexpr auto header = static_cast<std::size_t>(-1);
    for (std::size_t g = 0; g < groups.size(); ++g) {
        // Starts at the header marker, the largest std::size_t; ++e wraps it to 0, so each group
        // gives its header first and then its entries from 0.
        for (std::size_t e = header;; ++e) {
            if (e != header && e >= groups[g].rows) {
                break;
            }
            if (at < shown) {
                QWidget* widget = groups_->widgetAt(at);
                // A header must be the same widget with the same text, since a day's label can
                // change while its rows stay. A row must be a HistoryRow whose model still shows
                // this record.
                const bool same = e == header
                                      ? static_cast<int>(g) < headers_.size() &&
                                            widget == headers_[static_cast<int>(g)] &&
                                            headers_[static_cast<int>(g)]->text() == groups[g].label.toUpper()
                                      : qobject_cast<HistoryRow*>(widget) != nullptr &&
                                            rowModels_.shows(static_cast<HistoryRow*>(widget)->model(), g, e);
                if (!same) {
                    return false;
                }
                ++at;
            } else {
                added.emplace_back(static_cast<int>(g), e);
            }
        }
    }
    if (at < shown) {
        return false; // fewer rows than shown: not an addition
    }
    // Waits until the comparison is through: a false return must leave rows_ as it was.
    forgetRemovedRows();
    QList<QWidget*> fresh;
    for (const auto& [g, e] : added) {
        const auto& group = groups[static_cast<std::size_t>(g)];
        QWidget* widget = nullptr;
        if (e == header) {
            QLabel* label = makeGroupHeader(group.label);
            // `added` runs in layout order, so headers_ stays in group order.
            headers_ << label;
            widget = label;
        } else {
            widget = takeRow(static_cast<std::size_t>(g), e);
        }
        fresh << widget;
    }
    // One block of its own: the rows above keep their layout.
    groups_->appendBatch(fresh);
    chainRows();
    return true;
}

// Looks for the nearest scroll area around the section and does nothing without one.
void HistorySection::showListTop() {
    QScrollArea* area = nullptr;
    for (QWidget* parent = parentWidget(); parent != nullptr && area == nullptr;
         parent = parent->parentWidget()) {
        area = qobject_cast<QScrollArea*>(parent);
    }
    // mapTo needs the content widget to be an ancestor of the filter bar.
    if (area == nullptr || area->widget() == nullptr || !area->widget()->isAncestorOf(filterBar_)) {
        return;
    }
    // The filter bar at the top of the view; a view above it stays.
    QScrollBar* bar = area->verticalScrollBar();
    const int top = filterBar_->mapTo(area->widget(), QPoint(0, 0)).y() - 8;
    // Moves only upwards: with the filter bar at y 200 the target is 192, so a view at 500 goes to
    // 192 and one at 100 stays.
    bar->setValue(std::min(bar->value(), std::max(top, 0)));
}

// Has to run again after rows are added or reordered, as the Tab chain does not follow the layout
// by itself. Headers are left out.
void HistorySection::chainRows() {
    QList<QWidget*> rows;
    for (HistoryRow* row : visibleRows()) {
        rows << row;
    }
    ListKeyboard::chainRows(groups_, rows);
}

// Sets up the frame first, then takes the cheap way through appendRows if the shown rows still
// match. Otherwise all headers are made anew, while rows come from takeRow and are mostly the kept
// ones.
void HistorySection::rebuild() {
    refreshFrame();
    if (appendRows()) {
        return;
    }
    // Forget rows of entries the store no longer holds; the rest are kept
    // for the entries shown again.
    forgetRemovedRows();
    // Empties headers_ for the new labels while the old ones still stand in the column.
    const QList<QLabel*> oldHeaders = std::exchange(headers_, {});
    QList<QWidget*> shown;
    const std::vector<HistoryRowModelFactory::Group> groups = rowModels_.groups();
    for (std::size_t g = 0; g < groups.size(); ++g) {
        auto* header = makeGroupHeader(groups[g].label);
        headers_ << header;
        shown << header;
        for (std::size_t e = 0; e < groups[g].rows; ++e) {
            shown << takeRow(g, e);
        }
    }
    groups_->replaceAll(shown);
    // Only after replaceAll, since the column holds the old headers until then.
    qDeleteAll(oldHeaders);
    groups_->setVisible(!groups.empty());
    chainRows();
    // Clears the flag in the same step, so one filter reset scrolls once here.
    if (std::exchange(listTopPending_, false)) {
        // After the layout has taken the new rows.
        QMetaObject::invokeMethod(this, &HistorySection::showListTop, Qt::QueuedConnection);
    }
}

// Reads the column rather than rows_, which is sorted by id and also keeps rows that are not
// shown.
QList<HistoryRow*> HistorySection::visibleRows() const {
    QList<HistoryRow*> rows;
    for (int i = 0; i < groups_->count(); ++i) {
        if (auto* row = qobject_cast<HistoryRow*>(groups_->widgetAt(i))) {
            rows << row;
        }
    }
    return rows;
}

QStringList HistorySection::groupHeaders() const {
    QStringList texts;
    for (const QLabel* header : headers_) {
        texts << header->text();
    }
    return texts;
}

// Null also when the id is still kept but its widget has been destroyed.
HistoryRow* HistorySection::rowFor(const QUuid& id) const {
    const auto found = rows_.find(id);
    return found == rows_.end() ? nullptr : found->second.data();
}

// The constructor has already called appear(), so the first show calls it again with no
// disappear() in between; the model has to bear that.
void HistorySection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_.appear();
}

void HistorySection::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    model_.disappear();
}

} // namespace wf
