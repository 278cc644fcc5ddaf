#include "UI/Components/SymbolIcons.h"

#include "UI/Components/ColorContrast.h"
#include "UI/Components/SystemSymbols.h"

#include <QFile>
#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

static void wfInitSymbolIcons() {
    Q_INIT_RESOURCE(symbols);
}

namespace wf::SymbolIcons {

namespace {

void ensureResources() {
    static const bool done = (wfInitSymbolIcons(), true);
    (void)done;
}

// Draws a bundled symbol in the tint of the application's palette at the
// moment it is drawn, so that it reads on light and dark palettes alike
// (the files' own grey is dark on dark).
class TintedSymbolEngine final : public QIconEngine {
public:
    explicit TintedSymbolEngine(QString path)
        : path_(std::move(path)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap drawn = render(rect.size() * ratio, mode, state);
        drawn.setDevicePixelRatio(ratio);
        painter->drawPixmap(rect, drawn);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return render(size, mode, state);
    }

    QIconEngine* clone() const override { return new TintedSymbolEngine(path_); }

    QString key() const override { return QStringLiteral("wf-tinted-symbol"); }

private:
    QPixmap render(const QSize& size, QIcon::Mode mode, QIcon::State /*state*/) const {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QFile file(path_);
        if (size.isEmpty() || !file.open(QIODevice::ReadOnly)) {
            return pixmap;
        }
        // The files draw in one grey (a few details in white): the grey
        // becomes the palette's tint, the rest stays.
        const QColor tint = symbolTint(QGuiApplication::palette(),
                                       mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active);
        QByteArray svg = file.readAll();
        svg.replace("#6b6b6b", tint.name(QColor::HexRgb).toLatin1());
        QSvgRenderer renderer(svg);
        if (!renderer.isValid()) {
            return pixmap;
        }
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(tint.alphaF());
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
        return pixmap;
    }

    QString path_;
};

} // namespace

QIcon bundledIcon(const QString& symbolName) {
    ensureResources();
    const auto source = SystemSymbols::lookup(symbolName);
    if (!source || !QFile::exists(source->bundledPath)) {
        return {};
    }
    return QIcon(new TintedSymbolEngine(source->bundledPath));
}

QIcon icon(const QString& symbolName) {
    const auto source = SystemSymbols::lookup(symbolName);
    if (!source) {
        return {};
    }
    if (QIcon::hasThemeIcon(source->themeName)) {
        return QIcon::fromTheme(source->themeName);
    }
    return bundledIcon(symbolName);
}

} // namespace wf::SymbolIcons
