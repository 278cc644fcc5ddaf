#include "Bootstrap/KeyringNotices.h"

#include "UI/Components/EngineFeedback.h"

#include <QStringList>

namespace wf {

KeyringNotices::KeyringNotices(std::shared_ptr<EngineFeedback> feedback, QObject* parent)
    : QObject(parent)
    , feedback_(std::move(feedback)) {
    if (!feedback_) {
        return;
    }
    // Another banner may take ours' place; once that one is gone, ours stands
    // again. Ours closed by the user stays closed until a notice changes.
    connect(feedback_.get(), &EngineFeedback::bannerChanged, this, [this] {
        if (!banner_) {
            return;
        }
        const auto& current = feedback_->banner();
        if (current) {
            replaced_ = replaced_ || current->id != *banner_;
            return;
        }
        if (replaced_ && !notices_.empty()) {
            show();
            return;
        }
        banner_.reset();
    });
}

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
        if (banner_ && feedback_->banner() && feedback_->banner()->id == *banner_) {
            feedback_->dismiss();
        }
        banner_.reset();
        return;
    }
    EngineBanner banner;
    banner.message = text->first;
    banner.kind = EngineBanner::Kind::error;
    banner.detail = text->second;
    banner_ = banner.id;
    replaced_ = false;
    feedback_->setBanner(banner, std::nullopt);
}

} // namespace wf
