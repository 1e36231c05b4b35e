#pragma once

#include <QChar>
#include <QString>
#include <QStringView>

// White space wherever imported text is trimmed, split or stripped: tab, line feed,
// vertical tab, form feed, carriage return, the Unicode space separators (space and
// no-break space among them), the line and paragraph separators, and the byte-order mark.
inline bool isImportWhitespace(QChar c)
{
    const char16_t u = c.unicode();
    if (u == u' ' || (u >= u'\t' && u <= u'\r'))
        return true;
    if (u < 0x80)
        return false;
    if (u == 0xFEFF)
        return true;
    switch (c.category()) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

// The text without leading and trailing white space (see isImportWhitespace), as a view.
inline QStringView trimWhitespaceView(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isImportWhitespace(text[begin]))
        ++begin;
    while (end > begin && isImportWhitespace(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

// The same as a text; an untrimmed text is given back shared, without a copy.
inline QString trimWhitespace(const QString &text)
{
    const QStringView trimmed = trimWhitespaceView(text);
    return trimmed.size() == text.size() ? text : trimmed.toString();
}

// The text without its leading white space.
inline QStringView trimLeadingWhitespace(QStringView text)
{
    qsizetype begin = 0;
    while (begin < text.size() && isImportWhitespace(text[begin]))
        ++begin;
    return text.sliced(begin);
}
