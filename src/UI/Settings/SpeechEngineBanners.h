#pragma once

#include "UI/Settings/SpeechEngineBannersModel.h"

#include <QList>
#include <QPointer>
#include <QWidget>
#include <vector>

class QAbstractButton;
class QVBoxLayout;

namespace wf {

class SettingsBannerShell;

// The first row of the speech-engine section: a progress banner per running
// model download and, while none runs, at most one banner about a failed
// download or the configured engine's health, each with its action. Shows
// what it is given (setBanners); the buttons only signal.
class SpeechEngineBanners : public QWidget {
    Q_OBJECT

public:
    explicit SpeechEngineBanners(QWidget* parent = nullptr);

    void setBanners(const std::vector<SpeechEngineBannersModel::Banner>& banners);
    const std::vector<SpeechEngineBannersModel::Banner>& banners() const { return banners_; }
    QList<SettingsBannerShell*> shells() const;
    // The trailing button of banner `index` (cancel, retry or copy), or null.
    QAbstractButton* actionButton(int index) const;

Q_SIGNALS:
    void cancelRequested(LocalSTTEngine engine);
    void retryRequested(LocalSTTEngine engine);

private:
    void rebuild();

    QVBoxLayout* column_;
    std::vector<SpeechEngineBannersModel::Banner> banners_;
    QList<QPointer<SettingsBannerShell>> shells_;
    QList<QPointer<QAbstractButton>> buttons_;
    bool built_ = false;
};

} // namespace wf
