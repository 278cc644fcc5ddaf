#pragma once

#include "Models/LayerThreeModelDownloader.h"
#include "support/TestModelHub.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QString>
#include <chrono>

namespace wf::test {

// An application object for queued deliveries, made once per test binary.
inline void ensureCoreApp() {
    static int argc = 1;
    static char name[] = "models_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

inline QString sha256Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The catalogue's row of a language model on `hub`, with `content` pinned,
// short retry waits and a volume that reports no free space figure.
inline LayerThreeModelDownloader::Config layerThreeOnHub(const TestModelHub& hub, CatalogueModel model,
                                                         const QString& modelsRoot,
                                                         const QByteArray& content) {
    using namespace std::chrono_literals;
    auto config = LayerThreeModelDownloader::applicationConfig(model, modelsRoot, hub.host());
    config.hash = {sha256Hex(content), content.size()};
    config.options.backoff = {10ms, 10ms, 10ms};
    config.options.caFile = hub.caFile();
    config.freeSpace = [](const QString&) { return std::nullopt; };
    return config;
}

} // namespace wf::test
