#pragma once

#include "UI/Menu/TrayPanelModel.h"

#include <QWidget>
#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace wf {

// The content of the tray panel: header with state badge and today's
// count, the health rows, the connectivity lines, the live-pill switch, the
// quick settings and the four actions. Redrawn whenever the model changes.
class TrayPanelView final : public QWidget {
    Q_OBJECT

public:
    using QuickSettingsFactory = std::function<QWidget*(QWidget* parent)>;

    // `iconSource` gives the application icon shown in the header (the one
    // the icon reflector set last).
    TrayPanelView(TrayModel& model, std::function<void()> quit, const QuickSettingsFactory& quickSettings,
                  std::function<QIcon()> iconSource, QWidget* parent = nullptr);

    const TrayPanelModel& panelModel() const { return panel_; }
    QLabel* badgeLabel() const { return badgeText_; }
    QLabel* statusLabel() const { return status_; }

    // Re-reads the model (also called on every model change).
    void follow();

private:
    struct HealthRowWidgets {
        QWidget* dot = nullptr;
        QLabel* label = nullptr;
        QLabel* detail = nullptr;
    };
    static int healthTitleWidth(const QFont& titleFont);
    HealthRowWidgets addHealthRow(QVBoxLayout* column, const QString& title);
    void fillHealthRow(const HealthRowWidgets& row, const TrayPanelModel::HealthRow& data);

    TrayPanelModel panel_;
    std::function<QIcon()> iconSource_;
    QLabel* icon_ = nullptr;
    QWidget* badgeDot_ = nullptr;
    QLabel* badgeText_ = nullptr;
    QLabel* status_ = nullptr;
    HealthRowWidgets engine_;
    HealthRowWidgets smoothing_;
    QLabel* ram_ = nullptr;
    QWidget* egressRow_ = nullptr;
    QWidget* egressDot_ = nullptr;
    QLabel* egressText_ = nullptr;
    QWidget* liveRow_ = nullptr;
    QWidget* liveDot_ = nullptr;
    QLabel* liveText_ = nullptr;
    QWidget* hotkeyRow_ = nullptr;
    QWidget* hotkeyDot_ = nullptr;
    QLabel* hotkeyText_ = nullptr;
    QCheckBox* livePill_ = nullptr;
};

} // namespace wf
