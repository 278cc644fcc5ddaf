#pragma once

#include <QObject>
#include <QString>
#include <optional>

namespace wf {

// The one request to scroll the settings page to a section, by its anchor
// ("stt-backend", "layer3-backend", "hotkey", "egress-api"). Whoever wants a
// section selects the settings page and requests the anchor; the page scrolls
// there and clears the request. GUI thread only.
class SettingsScrollTarget final : public QObject {
    Q_OBJECT

public:
    explicit SettingsScrollTarget(QObject* parent = nullptr);

    const std::optional<QString>& target() const { return target_; }
    // Notifies only when `anchor` differs from the pending one.
    void request(const QString& anchor);
    void clear();

Q_SIGNALS:
    void targetChanged();

private:
    void set(std::optional<QString> target);

    std::optional<QString> target_;
};

} // namespace wf
