#pragma once

#include <QColor>
#include <QPalette>

namespace wf::test {

// A desktop's dark palette: grey buttons (#515153) on a darker window, light
// text, and `highlight` as its selection colour (by default a grey barely
// apart from the buttons', as some dark themes have it).
inline QPalette darkPalette(const QColor& highlight = QColor(0x48, 0x48, 0x4b)) {
    QPalette dark(QColor(0x51, 0x51, 0x53), QColor(0x2d, 0x2d, 0x30));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x20));
    dark.setColor(QPalette::AlternateBase, QColor(0x26, 0x26, 0x28));
    dark.setColor(QPalette::Text, QColor(0xe6, 0xe6, 0xe6));
    dark.setColor(QPalette::WindowText, QColor(0xe6, 0xe6, 0xe6));
    dark.setColor(QPalette::ButtonText, QColor(0xe6, 0xe6, 0xe6));
    dark.setColor(QPalette::PlaceholderText, QColor(0xa0, 0xa0, 0xa0));
    dark.setColor(QPalette::Highlight, highlight);
    dark.setColor(QPalette::HighlightedText, Qt::white);
    return dark;
}

} // namespace wf::test
