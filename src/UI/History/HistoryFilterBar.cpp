/*
 * Arranges the search field, application picker and filter buttons over the history list and keeps
 * them in step with a HistoryListModel. A user's change goes to the model through its setters, and
 * the model's signals run refreshApps or refreshState, which write the model's values back into
 * the controls. The syncing_ flag is set during these writes, so that the signals they raise are
 * not sent to the model as new input. Outside limit mode the constructor also builds the toggles,
 * the reset and, through buildPopup, the rating and Layer-3 boxes before it connects them.
 * FilterRowLayout decides from the width whether one line or two are used.
 */
#include "UI/History/HistoryFilterBar.h"

#include "UI/Components/Palette.h"
#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SharedControls.h"
#include "UI/History/HistoryListModel.h"
#include "UI/History/HistoryRowParts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QShortcut>
#include <QStyleOptionComboBox>
#include <QToolButton>
#include <QVBoxLayout>

namespace wf {

namespace {

constexpr PaletteColor pink = PaletteColor::rgb(1.0, 0.18, 0.33);

// Shared by refreshApps, which shows it as the first choice, and fitPicker, which measures it, so
// the measured text is the shown one.
const QString allAppsTitle = QStringLiteral("Alle Apps");

// The search field and, beside it, the row of the other controls, while the
// width holds the field at its preferred width and the controls at theirs;
// otherwise the field takes a line of its own above the controls, which
// shrink to the width where they must. The height follows the width.
class FilterRowLayout final : public QLayout {
public:
    explicit FilterRowLayout(QWidget* parent)
        : QLayout(parent) {
        // arrange() uses the rectangle it is given without subtracting margins, so they have to be
        // zero.
        setContentsMargins(0, 0, 0, 0);
    }
    ~FilterRowLayout() override {
        // The layout owns its items, not the widgets in them. takeAt(0) returns null once the list
        // is empty, which ends the loop.
        while (QLayoutItem* item = takeAt(0)) {
            delete item;
        }
    }
    FilterRowLayout(const FilterRowLayout&) = delete;
    FilterRowLayout& operator=(const FilterRowLayout&) = delete;

    // The order of adding carries meaning: the first item is treated as the search field, the
    // second as the controls. With a count other than two nothing is placed.
    void addItem(QLayoutItem* item) override { items_.append(item); }
    int count() const override { return static_cast<int>(items_.size()); }
    // value() yields null for an index out of range, which is how Qt's walk over a layout finds
    // the end.
    QLayoutItem* itemAt(int index) const override { return items_.value(index); }
    QLayoutItem* takeAt(int index) override {
        // QList::takeAt needs a valid index, while QLayout expects null for a bad one, hence the
        // check.
        return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    // Measures with the same arithmetic that places, so the reported height and the real
    // arrangement cannot drift apart. The zero height passed here does not enter the result.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }

    // Both in one row.
    QSize sizeHint() const override {
        if (items_.size() != 2) {
            return {};
        }
        const QSize field = items_[0]->sizeHint();
        const QSize rest = items_[1]->sizeHint();
        return {field.width() + spacing() + rest.width(), std::max(field.height(), rest.height())};
    }
    // The field at its preferred width above the controls at their narrowest.
    QSize minimumSize() const override {
        if (items_.size() != 2) {
            return {};
        }
        // The height must belong to this width. With a field of 200x24, controls 250 wide at the
        // least and 400x28 by preference, and a spacing of 8, the width is 250; that is below 608,
        // so the two stack and the height is 24 + 8 + 28 = 60.
        const int width = std::max(items_[0]->sizeHint().width(), items_[1]->minimumSize().width());
        return {width, heightForWidth(width)};
    }
    void setGeometry(const QRect& rect) override {
        // The base class records the rectangle that geometry() reports; arrange() then moves the
        // items.
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }

private:
    // Lays the two out in `rect` when `place` holds; the height they take.
    int arrange(const QRect& rect, bool place) const {
        if (items_.size() != 2) {
            return 0;
        }
        QLayoutItem* field = items_[0];
        QLayoutItem* rest = items_[1];
        const int fieldHeight = field->sizeHint().height();
        const int restHeight = rest->sizeHint().height();
        const int restWidth = rest->sizeHint().width();
        // With a field 200 wide, controls 400 wide and a spacing of 8, one row needs 608. At 700
        // the controls keep their 400 and the field takes the rest, 292; at 607 the field moves to
        // its own line.
        if (rect.width() >= field->sizeHint().width() + spacing() + restWidth) {
            const int height = std::max(fieldHeight, restHeight);
            if (place) {
                // The lower of the two is centred in the row: heights of 24 and 28 give a row of
                // 28 with the field 2 down.
                field->setGeometry(QRect(rect.x(), rect.y() + (height - fieldHeight) / 2,
                                         rect.width() - spacing() - restWidth, fieldHeight));
                // QRect::right() is x + width - 1, so the 1 is added back to reach the true edge.
                // In the 700 wide row the controls start at 699 + 1 - 400 = 300, just after the
                // field's 292 and the gap of 8.
                rest->setGeometry(QRect(rect.right() + 1 - restWidth, rect.y() + (height - restHeight) / 2,
                                        restWidth, restHeight));
            }
            return height;
        }
        if (place) {
            field->setGeometry(QRect(rect.x(), rect.y(), rect.width(), fieldHeight));
            // Controls narrower than the line keep their preferred width at the left instead of
            // being stretched; wider ones are cut to the line's width.
            rest->setGeometry(QRect(rect.x(), rect.y() + fieldHeight + spacing(),
                                    std::min(rect.width(), restWidth), restHeight));
        }
        return fieldHeight + spacing() + restHeight;
    }

    QList<QLayoutItem*> items_;
};

// The hint given here stays fixed as the accessible description, while refreshState changes the
// tooltip with the toggle's state.
QToolButton* toggleButton(const QString& accessibleName, const QString& hint, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setCheckable(true);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setAccessibleName(accessibleName);
    button->setAccessibleDescription(hint);
    return button;
}

QCheckBox* filterBox(const QString& text, QWidget* parent) {
    auto* box = new QCheckBox(text, parent);
    box->setFocusPolicy(Qt::StrongFocus);
    return box;
}

} // namespace

// The model is held by reference and must outlive the bar.
HistoryFilterBar::HistoryFilterBar(HistoryListModel& model, QWidget* parent)
    : QWidget(parent)
    , model_(model) {
    auto* lines = new FilterRowLayout(this);
    lines->setSpacing(8);
    search_ = new ClearableSearchField(QStringLiteral("Suchen…"), this);
    search_->field()->setAccessibleName(QStringLiteral("Suchen"));
    lines->addWidget(search_);
    // One widget wraps the picker and the buttons, because FilterRowLayout handles exactly two
    // items.
    auto* controls = new QWidget(this);
    auto* row = new QHBoxLayout(controls);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    lines->addWidget(controls);
    // As wide as the longest application's name allows, and never narrower
    // than "Alle Apps": a longer name then shows cut, the list shows it whole.
    apps_ = new QComboBox(controls);
    apps_->setMaximumWidth(appPickerMaxWidth);
    apps_->setAccessibleName(QStringLiteral("App-Filter"));
    apps_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    row->addWidget(apps_, 1);
    fitPicker();

    connect(search_, &ClearableSearchField::textChanged, this, [this](const QString& text) {
        // Text that refreshState writes into the field is the model's own and must not be sent
        // back to it.
        if (!syncing_) {
            model_.setSearchText(text);
        }
    });
    // activated comes from a user's choice and not from setCurrentIndex, so this handler needs no
    // syncing_ check.
    connect(apps_, &QComboBox::activated, this,
            [this](int index) { model_.setSelectedApp(apps_->itemData(index).toString()); });

    // In limit mode these controls are not created: their members stay null and so do the
    // accessors that return them.
    if (!model_.isLimitMode()) {
        favorites_ =
            toggleButton(QStringLiteral("Favoriten-Filter"),
                         QStringLiteral("Zeigt nur Einträge, die als Favorit markiert sind"), controls);
        layer2_ = toggleButton(QStringLiteral("Layer-2-Filter"),
                               QStringLiteral("Zeigt nur Einträge mit Nachbearbeitung"), controls);
        layer2_->setText(QStringLiteral("L2"));
        layer2_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        more_ = new QToolButton(controls);
        more_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        more_->setFocusPolicy(Qt::StrongFocus);
        more_->setAccessibleName(QStringLiteral("Erweiterte Filter"));
        setHistoryButtonSymbol(more_, QStringLiteral("line.3.horizontal.decrease.circle"),
                               ControlColors::primary);
        reset_ = new QToolButton(controls);
        reset_->setFocusPolicy(Qt::StrongFocus);
        reset_->setToolTip(QStringLiteral("Alle Filter zurücksetzen (Strg+Alt+R)"));
        reset_->setAccessibleName(QStringLiteral("Filter zurücksetzen"));
        shortcut_ = new QShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R), this);
        shortcut_->setContext(Qt::WindowShortcut);
        row->addWidget(favorites_);
        row->addWidget(layer2_);
        row->addWidget(more_);
        row->addWidget(reset_);
        // Has to run after more_ exists, as the popup is anchored to it, and before the
        // connections below, which read the pointers to its check boxes.
        buildPopup();

        const auto pushToggles = [this] {
            if (syncing_) {
                return;
            }
            // Starts from the model's current value, so that a field not set here keeps its
            // content.
            HistoryToggleFilters toggles = model_.toggles();
            toggles.favoritesOnly = favorites_->isChecked();
            toggles.l2Only = layer2_->isChecked();
            toggles.thumbsUpOnly = thumbsUp_->isChecked();
            toggles.thumbsDownOnly = thumbsDown_->isChecked();
            toggles.l3InjectedOnly = layer3_->isChecked();
            model_.setToggles(toggles);
        };
        // toggled also fires on setChecked, which is why pushToggles tests syncing_. Without the
        // test, clearing favourites and L2 together in refreshState would push after the first
        // setChecked, with L2 still checked, and bring that filter back.
        for (QAbstractButton* button :
             std::initializer_list<QAbstractButton*>{favorites_, layer2_, thumbsUp_, thumbsDown_, layer3_}) {
            connect(button, &QAbstractButton::toggled, this, pushToggles);
        }
        connect(more_, &QToolButton::clicked, this, [this] {
            if (popup_->isVisible()) {
                popup_->hide();
            } else {
                popup_->showBelowAnchor();
            }
        });
        connect(reset_, &QToolButton::clicked, &model_, &HistoryListModel::resetFilters);
        connect(shortcut_, &QShortcut::activated, this, [this] {
            if (model_.hasActiveFilter()) {
                model_.resetFilters();
            }
        });
    }
    connect(&model_, &HistoryListModel::filterStateChanged, this, &HistoryFilterBar::refreshState);
    connect(&model_, &HistoryListModel::cachesChanged, this, &HistoryFilterBar::refreshApps);
    connect(&model_, &HistoryListModel::appsChanged, this, &HistoryFilterBar::refreshApps);
    // The signals report later changes, so the first fill is done by hand.
    refreshApps();
    refreshState();
}

void HistoryFilterBar::buildPopup() {
    popup_ = new HistoryPopup(more_, 280);
    popup_->setAccessibleName(QStringLiteral("Erweiterte Filter"));
    auto* column = new QVBoxLayout(popup_);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("Erweiterte Filter"), popup_);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    column->addWidget(title);
    thumbsUp_ = filterBox(QStringLiteral("Positiv bewertete"), popup_);
    thumbsUp_->setIcon(paletteSymbolIcon(QStringLiteral("hand.thumbsup.fill"), Palette::green));
    thumbsDown_ = filterBox(QStringLiteral("Negativ bewertete"), popup_);
    thumbsDown_->setIcon(paletteSymbolIcon(QStringLiteral("hand.thumbsdown.fill"), ControlColors::orange));
    layer3_ = filterBox(QStringLiteral("Layer 3 hat verbessert"), popup_);
    layer3_->setIcon(paletteSymbolIcon(QStringLiteral("sparkles"), Palette::green));
    column->addWidget(thumbsUp_);
    column->addWidget(thumbsDown_);
    column->addWidget(layer3_);
    auto* note =
        new QLabel(QStringLiteral("Layer-3-Output wurde als finaler Text eingefügt — nicht verworfen oder "
                                  "durch Sanity-Skip ersetzt."),
                   popup_);
    note->setWordWrap(true);
    QFont small = note->font();
    // Derived from the label's own font so the note scales with it: 10 points become 8.
    small.setPointSizeF(small.pointSizeF() * 0.8);
    note->setFont(small);
    column->addWidget(note);
}

// The style adds its frame and arrow to the measured text. If the text takes 70 and the style
// makes it 110, the minimum is 110; a result of 240 is held to appPickerMaxWidth, 220, so the
// minimum never passes the maximum.
void HistoryFilterBar::fitPicker() {
    QStyleOptionComboBox option;
    option.initFrom(apps_);
    const QFontMetrics metrics(apps_->font());
    const QSize text(metrics.horizontalAdvance(allAppsTitle), metrics.height());
    apps_->setMinimumWidth(
        std::min(apps_->style()->sizeFromContents(QStyle::CT_ComboBox, &option, text, apps_).width(),
                 appPickerMaxWidth));
}

void HistoryFilterBar::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The measured width depends on font and style, so a change of either makes the old minimum
    // stale.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        fitPicker();
    }
}

void HistoryFilterBar::refreshApps() {
    syncing_ = true;
    // Clearing drops the selection, and the first item added to an empty picker becomes current.
    // The model's selection is therefore looked up again after the last item is in.
    apps_->clear();
    // This entry carries an identifier like the others, so choosing it takes the same path to
    // setSelectedApp.
    apps_->addItem(allAppsTitle, HistoryComputations::allApps);
    for (const auto& choice : model_.cachedApps()) {
        apps_->addItem(choice.name, choice.bundleID);
    }
    // A selection whose application has gone stays selected, shown blank.
    apps_->setCurrentIndex(apps_->findData(model_.selectedApp()));
    syncing_ = false;
}

void HistoryFilterBar::refreshState() {
    syncing_ = true;
    // Writing only a differing text matters while the user types: QLineEdit::setText moves the
    // cursor to the end and clears the undo history, even for the same text.
    if (search_->field()->text() != model_.searchText()) {
        search_->field()->setText(model_.searchText());
    }
    // findData gives -1 for an identifier not in the list, and index -1 leaves the picker blank.
    apps_->setCurrentIndex(apps_->findData(model_.selectedApp()));
    // favorites_ stands for the whole group that limit mode leaves out; the controls below are
    // created together with it.
    if (favorites_ != nullptr) {
        const auto& t = model_.toggles();
        favorites_->setChecked(t.favoritesOnly);
        setHistoryButtonSymbol(favorites_,
                               t.favoritesOnly ? QStringLiteral("heart.fill") : QStringLiteral("heart"),
                               t.favoritesOnly ? pink : ControlColors::secondary);
        favorites_->setToolTip(t.favoritesOnly ? QStringLiteral("Alle Einträge zeigen")
                                               : QStringLiteral("Nur Favoriten anzeigen"));
        layer2_->setChecked(t.l2Only);
        setHistoryButtonSymbol(layer2_, QStringLiteral("wand.and.sparkles"),
                               t.l2Only ? ControlColors::primary : ControlColors::secondary);
        layer2_->setToolTip(t.l2Only ? QStringLiteral("Alle Einträge zeigen")
                                     : QStringLiteral("Nur Einträge mit Layer-2-Nachbearbeitung anzeigen"));
        thumbsUp_->setChecked(t.thumbsUpOnly);
        thumbsDown_->setChecked(t.thumbsDownOnly);
        layer3_->setChecked(t.l3InjectedOnly);
        const int count = model_.additionalFilterCount();
        // A count of 2 reads "Mehr · 2", and 0 leaves the plain word.
        more_->setText(count > 0 ? QStringLiteral("Mehr · %1").arg(count) : QStringLiteral("Mehr"));
        more_->setToolTip(model_.additionalFiltersTooltip());
        const bool active = model_.hasActiveFilter();
        reset_->setEnabled(active);
        setHistoryButtonSymbol(reset_, QStringLiteral("arrow.counterclockwise"),
                               active ? ControlColors::secondary : ControlColors::secondary.withOpacity(0.4));
        // While disabled, the shortcut does not take the key combination.
        shortcut_->setEnabled(active);
    }
    // The flag is not a counter, so refreshApps and refreshState must not run inside one another.
    syncing_ = false;
}

} // namespace wf
