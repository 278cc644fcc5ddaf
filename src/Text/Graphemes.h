#pragma once

#include <QString>

// User-perceived characters (extended grapheme clusters), counted the way a
// reader would: "é" written as e + combining accent is one character, an
// emoji with skin tone is one character.
namespace wf::Graphemes {

qsizetype count(const QString& text);

// The first `n` user-perceived characters of `text` (all of it when shorter).
QString prefix(const QString& text, qsizetype n);

// `text` cut to `limit` user-perceived characters with "…" appended when it
// was longer; unchanged otherwise.
QString truncated(const QString& text, qsizetype limit);

} // namespace wf::Graphemes
