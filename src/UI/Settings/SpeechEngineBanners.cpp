/*
 * Turns a list of banner descriptions into a column of banner widgets. setBanners stores the list
 * and rebuild replaces all the widgets with new ones, so no widget is updated in place. The lists
 * of shells and buttons run parallel to the banners, which is what lets actionButton take a
 * banner's index. A click on cancel or retry leaves as a signal carrying the engine, while the
 * copy button does its work itself.
 */
#include "UI/Settings/SpeechEngineBanners.h"

#include "UI/Components/KeyboardFocus.h"
#include "UI/Components/Palette.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SharedControls.h"
#include "UI/Settings/SpeechEngineBannersParts.h"

#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace wf {

namespace Parts = SpeechEngineBannersParts;
using Banner = SpeechEngineBannersModel::Banner;

SpeechEngineBanners::SpeechEngineBanners(QWidget* parent)
    : QWidget(parent)
    , column_(new QVBoxLayout(this)) {
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(6);
    rebuild();
}

void SpeechEngineBanners::setBanners(const std::vector<Banner>& banners) {
    // An equal list keeps the existing widgets, and with them the keyboard focus and any text
    // selection. The constructor has already built the empty list, so a first call with no banners
    // also ends here.
    if (built_ && banners == banners_) {
        return;
    }
    banners_ = banners;
    rebuild();
}

QList<SettingsBannerShell*> SpeechEngineBanners::shells() const {
    QList<SettingsBannerShell*> all;
    for (const auto& shell : shells_) {
        all << shell.data();
    }
    return all;
}

// Null for an index out of range, for a verifying banner, which has no button, and for a button
// that has been destroyed since.
QAbstractButton* SpeechEngineBanners::actionButton(int index) const {
    return index >= 0 && index < buttons_.size() ? buttons_[index].data() : nullptr;
}

void SpeechEngineBanners::rebuild() {
    built_ = true;
    for (const auto& shell : shells_) {
        if (shell) {
            // Hidden at once so the old banner leaves the layout now, but deleted later: a slot of
            // cancelRequested or retryRequested may call setBanners, and then the button whose
            // click is still being handled sits in this shell.
            shell->hide();
            shell->deleteLater();
        }
    }
    shells_.clear();
    buttons_.clear();
    for (const Banner& banner : banners_) {
        QAbstractButton* button = nullptr;
        SettingsBannerShell* shell = nullptr;
        // Copied for the click handlers below. The banner itself lives in banners_, which the next
        // setBanners overwrites.
        const LocalSTTEngine engine = banner.engine;
        switch (banner.kind) {
        case Banner::Kind::downloading: {
            QPushButton* cancel = Parts::smallButton(QStringLiteral("Abbrechen"));
            connect(cancel, &QPushButton::clicked, this, [this, engine] { Q_EMIT cancelRequested(engine); });
            button = cancel;
            shell = Parts::downloadBanner(banner.title, banner.download.fractionCompleted,
                                          banner.download.bytesDownloaded, banner.download.totalBytes,
                                          banner.download.bytesPerSecond, cancel, this);
            break;
        }
        case Banner::Kind::verifying:
            shell = Parts::verifyingBanner(banner.message, this);
            break;
        case Banner::Kind::failedDownload: {
            QPushButton* retry = Parts::smallButton(QStringLiteral("Erneut versuchen"));
            connect(retry, &QPushButton::clicked, this, [this, engine] { Q_EMIT retryRequested(engine); });
            button = retry;
            shell = Parts::messageBanner(Palette::red, QStringLiteral("xmark.octagon.fill"), banner.title,
                                         banner.message, retry, this);
            break;
        }
        case Banner::Kind::notLoaded:
        case Banner::Kind::remoteUnconfigured:
        case Banner::Kind::remoteUnreachable: {
            // The three problem kinds share one layout with a copy button. An unreachable server
            // is shown in orange, the other two in red.
            const bool unreachable = banner.kind == Banner::Kind::remoteUnreachable;
            button = Parts::copyButton(banner.copyText);
            shell = Parts::messageBanner(unreachable ? ControlColors::orange : Palette::red,
                                         unreachable ? QStringLiteral("wifi.exclamationmark")
                                                     : QStringLiteral("exclamationmark.triangle"),
                                         banner.title, banner.message, button, this);
            break;
        }
        }
        shells_ << shell;
        // Added even when null, so that buttons_ keeps the same indices as banners_ and shells_.
        buttons_ << button;
        column_->addWidget(shell);
    }
    // Runs after the loop, when the new buttons are in the layout and can be chained.
    chainTabOrderInLayout(this);
}

} // namespace wf
