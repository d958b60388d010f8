// Placing item texts on a line: the direct form for ASCII texts must write exactly what
// placing the decoded cells writes, for every alignment, width and starting line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/render/PageLayout.h"
#include "platform/Utf8.h"

namespace zk {
namespace {

struct TPutCase {
  const char* Name;
  const char* Line;  // the line before, as UTF-8
  int Column;
  int Width;
  TzkAlign Align;
  const char* Text;
  const char* Expected;  // the line after, as UTF-8
};

// Each form against the line written out by hand, and against each other.
TEST(PageLayout, PutItemTextWritesWhatPutItemOfTheCellsWrites) {
  const TPutCase cases[] = {
      {"left into an empty line", "", 4, 0, TzkAlign::Left, "abc", "    abc"},
      {"left cut at its width", "", 0, 3, TzkAlign::Left, "abcdef", "abc"},
      {"centred", "..........", 1, 8, TzkAlign::Center, "abc", "...abc...."},
      {"centred longer than its width", "", 2, 3, TzkAlign::Center, "abcdef", "  abc"},
      {"right within its width", "", 0, 10, TzkAlign::Right, "1.234,56", "  1.234,56"},
      {"right reaching past column 0", "", 0, 3, TzkAlign::Right, "1.234,56", ",56"},
      {"over text already on the line", "0123456789", 3, 4, TzkAlign::Left, "ab", "012ab56789"},
      {"control characters become blanks", "", 0, 0, TzkAlign::Left, "a\tb\nc\x7f" "d", "a b c d"},
      {"empty text", "xyz", 1, 0, TzkAlign::Left, "", "xyz"},
      {"not ASCII", "", 2, 6, TzkAlign::Right, "Emiss\xc3\xa3o", " Emiss\xc3\xa3o"},
      {"invalid UTF-8", "", 0, 0, TzkAlign::Left, "a\xff" "b\xc3", "a\xef\xbf\xbd" "b\xef\xbf\xbd"},
      {"not ASCII over a wide line", "\xc3\xa1\xc3\xa9\xc3\xad", 1, 2, TzkAlign::Left, "\xc3\xb3z",
       "\xc3\xa1\xc3\xb3z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TzkItemDef item;
    item.Column = c.Column;
    item.Width = c.Width;
    item.Align = c.Align;
    std::u32string expected = DecodeUtf8(c.Line);
    PutItem(expected, item, ItemCells(c.Text));
    std::u32string actual = DecodeUtf8(c.Line);
    std::u32string scratch = U"left over";
    PutItemText(actual, item, c.Text, scratch);
    EXPECT_EQ(EncodeUtf8(expected), c.Expected) << "PutItem";
    EXPECT_EQ(EncodeUtf8(actual), c.Expected) << "PutItemText";
  }
}

// A page line keeps bytes until a text that is not ASCII arrives; whichever form it is in, it
// must write the line written out by hand, as the code-point line does, trailing blanks
// dropped.
TEST(PageLayout, APageLineWritesWhatItsCellsHold) {
  struct TItem {
    int Column, Width;
    TzkAlign Align;
    const char* Text;
  };
  struct TLineCase {
    const char* Name;
    std::vector<TItem> Items;
    std::string Expected;  // the line, as UTF-8
  };
  const TLineCase cases[] = {
      {"ASCII only", {{4, 0, TzkAlign::Left, "abc"}, {0, 10, TzkAlign::Right, "1.234,56"}},
       "  1.234,56"},
      {"ASCII then not ASCII", {{0, 6, TzkAlign::Left, "Total"}, {3, 0, TzkAlign::Left, "Jos\xc3\xa9 "}},
       "TotJos\xc3\xa9"},
      {"not ASCII then ASCII", {{2, 0, TzkAlign::Left, "\xc3\xa1"}, {0, 2, TzkAlign::Right, "12"}},
       "12\xc3\xa1"},
      {"control characters", {{0, 0, TzkAlign::Left, "a\tb\x7f"}}, "a b"},
      {"long texts, control characters past the first eight bytes",
       {{0, 0, TzkAlign::Left, "0123456789\t1234\x7f" "6789"}, {40, 0, TzkAlign::Left, "abcdefghij\x1f"}},
       "0123456789 1234 6789" + std::string(20, ' ') + "abcdefghij"},
      {"long text, not ASCII past the first eight bytes", {{2, 0, TzkAlign::Left, "abcdefghijkl\xc3\xa7"}},
       "  abcdefghijkl\xc3\xa7"},
      {"blanks only", {{3, 5, TzkAlign::Left, "  "}}, ""},
      {"cut and reaching past column 0", {{0, 3, TzkAlign::Left, "abcdef"}, {0, 2, TzkAlign::Right, "-99,00"}},
       "00c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::u32string expected;
    TPageLine line;
    std::u32string scratch;
    for (const TItem& i : c.Items) {
      TzkItemDef item;
      item.Column = i.Column;
      item.Width = i.Width;
      item.Align = i.Align;
      PutItem(expected, item, ItemCells(i.Text));
      line.Put(item, i.Text, scratch);
    }
    while (!expected.empty() && expected.back() == U' ') expected.pop_back();
    std::string actual = "<";
    line.AppendTo(actual);
    EXPECT_EQ(EncodeUtf8(expected), c.Expected) << "the code-point line";
    EXPECT_EQ(actual, "<" + c.Expected) << "the page line";
    line.Clear();
    EXPECT_TRUE(line.Empty());
  }
}

}  // namespace
}  // namespace zk
