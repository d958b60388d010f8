/*
 * Runs each text through both QuotedValue and PrintableMessage, so a row shows where they differ:
 * the first escapes quotes, backslashes, newlines and tabs, the second keeps them.
 */
#include "app/common/Printable.h"

#include <gtest/gtest.h>

#include <string>

namespace zk {
namespace {

TEST(PrintableTest, ControlsAreShownAndTheRestKept) {
  struct Case {
    const char* name;
    // Holds its own length, so the NUL row keeps the b after the NUL.
    std::string text;
    std::string quoted;     // QuotedValue
    std::string printable;  // PrintableMessage
  };
  // The C1 literal is split before 2J because a hex escape would take the 2 as a further digit. In
  // the ill-formed row the cut-off pair e2 82 gives one U+FFFD, not two.
  const Case cases[] = {
      {"plain text with accents", "Sintético 1..2", "\"Sintético 1..2\"", "Sintético 1..2"},
      {"escape, bell and DEL", "a\x1b[2J\x07\x7f", "\"a\\x1b[2J\\x07\\x7f\"", "a\\x1b[2J\\x07\\x7f"},
      {"newline, return and tab", "a\nb\rc\td", "\"a\\nb\\rc\\td\"", "a\nb\\x0dc\td"},
      {"quotes and backslashes", "C:\\a \"b\"", "\"C:\\\\a \\\"b\\\"\"", "C:\\a \"b\""},
      {"a C1 control (CSI)", "a\xc2\x9b" "2J", "\"a\\u009b2J\"", "a\\u009b2J"},
      {"ill-formed UTF-8", "a\xff\xc3(b\xe2\x82", "\"a\xEF\xBF\xBD\xEF\xBF\xBD(b\xEF\xBF\xBD\"",
       "a\xEF\xBF\xBD\xEF\xBF\xBD(b\xEF\xBF\xBD"},
      {"a NUL", std::string("a\0b", 3), "\"a\\x00b\"", "a\\x00b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QuotedValue(c.text), c.quoted);
    EXPECT_EQ(PrintableMessage(c.text), c.printable);
  }
}

}  // namespace
}  // namespace zk
