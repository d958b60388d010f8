#pragma once

#include <string>
#include <string_view>

namespace zk {

// Texts from outside (a command line, a database, a file) as they may appear in a message to a
// person. A message is read on a terminal, where control characters are commands: an escape
// sequence in a value could clear the screen, retitle the window or hide the text around it.
// So no control character of a value ever reaches a message as it is: C0 controls and DEL are
// shown as \xNN (ESC as \x1b), C1 controls as \uNNNN, and ill-formed UTF-8 as U+FFFD.

// `value` between double quotes, escaped as above; quotes and backslashes inside are escaped
// too (\" and \\), and newline, carriage return and tab are shown as \n, \r and \t, so that the
// value stays one piece of one line and where it ends is never in doubt.
std::string QuotedValue(std::string_view value);

// A whole message, made printable: controls escaped as above except the newlines that separate
// its lines (and tabs); quotes and backslashes are left as they are. Every message the program
// writes for a person passes through here last, whatever its parts escaped on their own.
std::string PrintableMessage(std::string_view message);

}  // namespace zk
