#pragma once

// The two text rules the engines share: characters are extended grapheme clusters, and two texts are equal
// when they are canonically equivalent.

#include <QString>
#include <QStringList>

namespace Text {

// `text` split into its characters.
QStringList characters(const QString& text);
qsizetype characterCount(const QString& text);
// The first `count` characters of `text` (all of it when it is shorter).
QString prefix(const QString& text, qsizetype count);
// `text` without its first `count` characters ("" when it is not longer).
QString dropPrefix(const QString& text, qsizetype count);

bool canonicallyEqual(const QString& a, const QString& b);

}  // namespace Text
