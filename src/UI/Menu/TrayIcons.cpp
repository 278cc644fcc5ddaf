/*
 * Builds the tray icon for a state and connects the application's window icon to the bundled
 * images. A state gives a resource name, the loader turns it into an icon, and a null result leads
 * to the microphone symbol. Bundled images are looked up only after their resources are
 * registered.
 */
#include "UI/Menu/TrayIcons.h"

#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QPixmap>

// Stands outside the namespace because Q_INIT_RESOURCE declares a function that must be found in
// the global one.
static void wfInitMenuIcons() {
    Q_INIT_RESOURCE(icons);
}

namespace wf::TrayIcons {

namespace {

void ensureResources() {
    // A local static is initialised once, so later calls skip the registration.
    static const bool done = (wfInitMenuIcons(), true);
    (void)done;
}

QIcon tinted(const QIcon& source, const QColor& color) {
    QPixmap pixmap = source.pixmap(44, 44);
    QPainter painter(&pixmap);
    // SourceIn keeps the alpha already in the pixmap and takes the colour from the fill, so the
    // shape and its soft edges survive.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    painter.end();
    return QIcon(pixmap);
}

} // namespace

QIcon loadBundled(const QString& name) {
    ensureResources();
    const QString path = QStringLiteral(":/icons/") + name + QStringLiteral(".svg");
    // QIcon may load a file lazily and need not be null for a missing path, yet callers test
    // isNull to choose a fallback.
    if (!QFile::exists(path)) {
        return {};
    }
    return QIcon(path);
}

QIcon fallbackIcon(const QPalette& palette) {
    QIcon themed = QIcon::fromTheme(QStringLiteral("audio-input-microphone"));
    if (!themed.isNull()) {
        return themed;
    }
    // Drawn by hand where the desktop has no icon theme.
    QPixmap pixmap(44, 44);
    // A new pixmap has undefined content until it is filled.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = palette.color(QPalette::WindowText);
    painter.setBrush(color);
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(15, 4, 14, 22), 7, 7);
    painter.setPen(QPen(color, 3, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    // Angles count in sixteenths of a degree, anticlockwise from three o'clock: start 180 and span
    // 180 give the lower half, whose lowest point (22, 34) is where the stem begins.
    painter.drawArc(QRectF(10, 10, 24, 24), 180 * 16, 180 * 16);
    painter.drawLine(QPointF(22, 34), QPointF(22, 40));
    painter.end();
    return QIcon(pixmap);
}

QIcon trayIcon(TrayState state, const QPalette& palette, const ResourceLoader& loader) {
    const TrayIconSpec icon = trayIconSpec(state);
    QIcon loaded = loader ? loader(icon.resourceName) : QIcon();
    if (loaded.isNull()) {
        return fallbackIcon(palette);
    }
    // The tint is fixed in the pixels, so a palette change needs a new call.
    return icon.isTemplate ? tinted(loaded, palette.color(QPalette::WindowText)) : loaded;
}

std::unique_ptr<TaskbarIconReflector> makeTaskbarIconReflector(QObject* parent) {
    return std::make_unique<TaskbarIconReflector>(
        [](const QString& name) {
            const QIcon icon = loadBundled(name);
            // An invalid QVariant marks a missing image; a wrapped null icon would still count as
            // valid.
            return icon.isNull() ? QVariant() : QVariant::fromValue(icon);
        },
        []() {
            const QIcon current = QApplication::windowIcon();
            const QIcon icon = current.isNull() ? loadBundled(QStringLiteral("AppIcon")) : current;
            return QVariant::fromValue(icon);
        },
        [](const QVariant& image) { QApplication::setWindowIcon(image.value<QIcon>()); }, parent);
}

} // namespace wf::TrayIcons
