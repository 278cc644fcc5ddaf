#pragma once

#include "UI/History/HistoryLayerStackModel.h"

#include <QTextBrowser>

class QTextDocument;

namespace wf {

// Writes styled runs into a document as plain text with character formats:
// titles small and semibold, subtitle and hint lines smaller, bodies at the
// reading size; removed text red and struck through, inserted text
// underlined on a light yellow; links underlined in the link colour.
void renderStyledText(QTextDocument& document, const StyledText& text, const QFont& base,
                      const QPalette& palette);

// Opens a link of the layer texts with the desktop's handler: http, https
// and mailto only. Returns whether it was handed on.
bool openLayerLink(const QUrl& url);

// A read-only, selectable view of styled runs that grows with its text.
class HistoryStyledTextView : public QTextBrowser {
    Q_OBJECT

public:
    explicit HistoryStyledTextView(QWidget* parent = nullptr);
    void setStyledText(const StyledText& text);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    // Tab leaves the text instead of walking its links.
    bool focusNextPrevChild(bool next) override;
};

} // namespace wf
