#include "Core/Text.h"

#include <QTextBoundaryFinder>

namespace Text {

namespace {

// Calls `each(end)` with the end offset of every character in turn until it returns false.
template <class Each>
void forEachCharacterEnd(const QString& text, Each each) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (finder.toNextBoundary() != -1)
        if (!each(finder.position())) return;
}

// The offset (UTF-16) where the first `count` characters end; -1 when the text has fewer. `count` > 0.
qsizetype endOf(const QString& text, qsizetype count) {
    qsizetype seen = 0;
    qsizetype offset = -1;
    forEachCharacterEnd(text, [&](qsizetype end) {
        if (++seen < count) return true;
        offset = end;
        return false;
    });
    return offset;
}

}  // namespace

QStringList characters(const QString& text) {
    QStringList list;
    qsizetype start = 0;
    forEachCharacterEnd(text, [&](qsizetype end) {
        list << text.mid(start, end - start);
        start = end;
        return true;
    });
    return list;
}

qsizetype characterCount(const QString& text) {
    qsizetype count = 0;
    forEachCharacterEnd(text, [&](qsizetype) { return ++count > 0; });
    return count;
}

QString prefix(const QString& text, qsizetype count) {
    if (count <= 0) return {};
    if (text.size() <= count) return text;  // a character is at least one code unit
    const qsizetype end = endOf(text, count);
    return end < 0 ? text : text.left(end);
}

QString dropPrefix(const QString& text, qsizetype count) {
    if (count <= 0) return text;
    const qsizetype end = endOf(text, count);
    return end < 0 ? QString() : text.mid(end);
}

bool canonicallyEqual(const QString& a, const QString& b) {
    return a.normalized(QString::NormalizationForm_D) == b.normalized(QString::NormalizationForm_D);
}

}  // namespace Text
