#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QPropertyAnimation;
class QScrollArea;
class QVBoxLayout;

namespace wf {

class SettingsPageModel;

// Builds the view of one section over its model in the page's model; null:
// the section has no model.
using SettingsSectionFactory = std::function<QWidget*(SettingsPageModel& model, QWidget* parent)>;

// One section of the page: its header, its scroll anchor (empty: none) and
// what builds its view (empty: the section stays an empty placeholder).
struct SettingsSectionRow {
    QString header;
    QString anchor;
    SettingsSectionFactory factory;
};

// The page's eleven sections in their order.
std::vector<SettingsSectionRow> settingsSectionTable();

// The settings page: one scrolling column of the sections of a table, each
// under its header. Scrolls to a section when the scroll target asks for its
// anchor (eased over 250 ms), then clears the target on the next turn of the
// event loop; a request pending when the page is built is acted on once, when
// the page is first shown. GUI thread only.
class SettingsPageView : public QWidget {
    Q_OBJECT

public:
    // `model` must outlive the page.
    explicit SettingsPageView(SettingsPageModel& model, QWidget* parent = nullptr,
                              std::vector<SettingsSectionRow> table = settingsSectionTable());
    ~SettingsPageView() override;

    static constexpr int scrollMilliseconds = 250;

    QScrollArea* scrollArea() const { return scrollArea_; }
    QList<QLabel*> headers() const { return headers_; }
    // The frame holding the section of `anchor`; null for an unknown anchor.
    QWidget* sectionFrame(const QString& anchor) const;
    QWidget* sectionContent(int index) const { return contents_.value(index); }
    QPropertyAnimation* scrollAnimation() const { return animation_; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The usual side margins where the sections fit between them, narrower
    // ones on a narrow page.
    void fitMargins();
    void followTarget();
    void scrollTo(const QString& anchor);

    SettingsPageModel& model_;
    std::vector<SettingsSectionRow> table_;
    QScrollArea* scrollArea_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QList<QLabel*> headers_;
    QList<QWidget*> frames_;
    QList<QWidget*> contents_;
    QPropertyAnimation* animation_ = nullptr;
    bool shownOnce_ = false;
};

} // namespace wf
