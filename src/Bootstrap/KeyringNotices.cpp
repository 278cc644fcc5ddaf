#include "Bootstrap/KeyringNotices.h"

#include "UI/Components/EngineFeedback.h"

#include <QStringList>

namespace wf {

KeyringNotices::KeyringNotices(std::shared_ptr<EngineFeedback> feedback, QObject* parent)
    : QObject(parent)
    , feedback_(std::move(feedback)) {}

void KeyringNotices::set(Topic topic, std::optional<Notice> notice) {
    if (notice) {
        // The keyring asked again and answered as before: the notice stands
        // as it is, and a banner that took its place (or its closing) stays.
        const auto standing = notices_.find(topic);
        if (standing != notices_.end() && standing->second.headline == notice->headline &&
            standing->second.text == notice->text) {
            return;
        }
        notices_[topic] = std::move(*notice);
    } else if (notices_.erase(topic) == 0) {
        return;
    }
    show();
}

std::optional<std::pair<QString, QString>> KeyringNotices::shown() const {
    if (notices_.empty()) {
        return std::nullopt;
    }
    QStringList headlines;
    QStringList texts;
    for (const auto& [topic, notice] : notices_) {
        if (!headlines.contains(notice.headline)) {
            headlines.append(notice.headline);
        }
        texts.append(notice.text);
    }
    return std::pair{headlines.join(QStringLiteral(" · ")), texts.join(QStringLiteral("\n"))};
}

void KeyringNotices::show() {
    if (!feedback_) {
        return;
    }
    const auto text = shown();
    if (!text) {
        if (banner_) {
            feedback_->withdraw(*banner_);
        }
        banner_.reset();
        return;
    }
    // The banner model keeps it in line while another banner stands. A
    // changed notice changes the banner where it is; one the user closed
    // comes back as a new banner, for the notice is new.
    EngineBanner banner;
    if (banner_ && feedback_->holds(*banner_)) {
        banner.id = *banner_;
    }
    banner.message = text->first;
    banner.kind = EngineBanner::Kind::error;
    banner.detail = text->second;
    banner_ = banner.id;
    feedback_->setBanner(banner, std::nullopt);
}

} // namespace wf
