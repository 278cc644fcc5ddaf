#pragma once

#include <QString>

namespace wf {

// Inserts a text at the cursor of this application's focused text field
// through Qt's input-method protocol. Main thread.
struct SelfTextInjector {
    // True when the text was inserted.
    static bool insertIntoFirstResponder(const QString& text);
};

} // namespace wf
