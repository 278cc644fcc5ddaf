#include "UI/Components/SymbolIcons.h"

#include "UI/Components/SystemSymbols.h"

#include <QFile>

static void wfInitSymbolIcons() {
    Q_INIT_RESOURCE(symbols);
}

namespace wf::SymbolIcons {

namespace {

void ensureResources() {
    static const bool done = (wfInitSymbolIcons(), true);
    (void)done;
}

} // namespace

QIcon bundledIcon(const QString& symbolName) {
    ensureResources();
    const auto source = SystemSymbols::lookup(symbolName);
    if (!source || !QFile::exists(source->bundledPath)) {
        return {};
    }
    return QIcon(source->bundledPath);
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
