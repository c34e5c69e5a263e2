// Checks of a received OCPP-J frame that need no parse: how deep its arrays and objects
// nest, and the unique id of a text that begins as a CALL. They bound the work (a linear
// scan, no recursion) that a hostile frame can cause before the JSON parser sees it.
#pragma once

#include <QByteArray>
#include <QString>

// Deeper than any OCPP 1.6 payload nests.
constexpr int kMaxFrameDepth = 32;
// The longest unique id OCPP-J allows.
constexpr int kMaxUniqueIdLength = 36;

// True when arrays and objects outside strings nest deeper than maxDepth. Stops at the
// first level too deep; text that is not JSON gives false unless it nests too deep.
bool jsonDepthExceeds(const QByteArray& text, int maxDepth);

// For a text that begins with '[', the number 2 and a JSON string (whitespace allowed
// between them), that string, decoded; the rest of the text is not looked at. False for
// any other beginning.
bool readCallUniqueId(const QByteArray& text, QString* uniqueId);
