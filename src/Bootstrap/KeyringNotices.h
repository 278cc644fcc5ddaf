#pragma once

#include <QObject>
#include <QString>
#include <QUuid>
#include <map>
#include <memory>
#include <optional>

namespace wf {

class EngineFeedback;

// What the keyring's state means for the history key and for the transcript
// API's token, said in one standing banner, so that neither notice takes the
// other's place. The banner stays while a notice stands (waiting in the
// banner line while another one stands); closed by the user, it comes back
// only when a notice changes. GUI thread.
class KeyringNotices final : public QObject {
    Q_OBJECT

public:
    enum class Topic { historyKey, apiToken };
    struct Notice {
        QString headline; // "Schlüsselbund gesperrt"
        QString text;
    };

    explicit KeyringNotices(std::shared_ptr<EngineFeedback> feedback, QObject* parent = nullptr);

    // Sets (or, with none, clears) the notice of `topic` and shows the result.
    void set(Topic topic, std::optional<Notice> notice);
    // The banner's headline and text as shown now; none when nothing stands.
    std::optional<std::pair<QString, QString>> shown() const;

private:
    void show();

    std::shared_ptr<EngineFeedback> feedback_;
    std::map<Topic, Notice> notices_;
    std::optional<QUuid> banner_; // ours, once raised
};

} // namespace wf
