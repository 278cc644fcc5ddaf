#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace wf::LexiconToolControls {

// A wrapping caption in the secondary colour, shown verbatim.
QLabel* secondaryLabel(const QString& text, QWidget* parent, double sizeFactor = 0.85);
// A maintenance page's clean state: the green seal, a headline and a line of explanation.
QWidget* emptyState(const QString& headline, const QString& text, QWidget* parent);

} // namespace wf::LexiconToolControls
