/*
 * Scans raw frame bytes with an index that moves only forward. Both public checks step over
 * strings through skipString, so brackets and escaped quotes inside a string never count as
 * structure. Only the id string itself goes to the Qt JSON parser, for decoding.
 */
#include "framecheckv16.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int skipSpace(const QByteArray& text, int at) {
    while (at < text.size() && isSpace(text[at]))
        ++at;
    return at;
}

// The index just past the string that opens at text[at] ('"'), or -1 when it does not end.
int skipString(const QByteArray& text, int at) {
    for (++at; at < text.size(); ++at) {
        if (text[at] == '\\')
            ++at;
        else if (text[at] == '"')
            return at + 1;
    }
    return -1;
}

}  // namespace

bool jsonDepthExceeds(const QByteArray& text, int maxDepth) {
    int depth = 0;
    for (int at = 0; at < text.size(); ++at) {
        switch (text[at]) {
            case '"': {
                const int end = skipString(text, at);
                // An unclosed string swallows the rest of the text, so no further bracket can
                // count.
                if (end < 0)
                    return false;
                // The loop's own ++at then lands on end, the first byte after the string.
                at = end - 1;
                break;
            }
            case '[':
            case '{':
                // The depth is raised before the test: with maxDepth 2, "[[" passes and the third
                // '[' gives true.
                if (++depth > maxDepth)
                    return true;
                break;
            case ']':
            case '}':
                --depth;
                break;
            default:
                break;
        }
    }
    return false;
}

// Writes uniqueId only on success. For [2,"ab",{}] the number token is index 1, the string opens
// at 3 and ends before 7, and the id is ab.
bool readCallUniqueId(const QByteArray& text, QString* uniqueId) {
    int at = skipSpace(text, 0);
    if (at >= text.size() || text[at] != '[')
        return false;
    at = skipSpace(text, at + 1);
    const int number = at;
    while (at < text.size() && !isSpace(text[at]) && text[at] != ',')
        ++at;
    bool ok = false;
    // The token is compared as a number, so 2.0 passes as well as 2, while a token such as 2] does
    // not convert and is refused.
    if (text.mid(number, at - number).toDouble(&ok) != 2.0 || !ok)
        return false;
    at = skipSpace(text, at);
    if (at >= text.size() || text[at] != ',')
        return false;
    at = skipSpace(text, at + 1);
    if (at >= text.size() || text[at] != '"')
        return false;
    const int end = skipString(text, at);
    if (end < 0)
        return false;
    // One string in an array: flat, whatever the rest of the frame holds.
    const QJsonArray id = QJsonDocument::fromJson("[" + text.mid(at, end - at) + "]").array();
    if (id.size() != 1 || !id.at(0).isString())
        return false;
    *uniqueId = id.at(0).toString();
    return true;
}
