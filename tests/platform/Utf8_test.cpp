// The program's one reading of UTF-8: what is well-formed (and so passed on as it is), how
// ill-formed bytes decode (one U+FFFD per maximal ill-formed subpart), how characters are
// counted and cut, and the \xNN form of a byte.
#include "platform/Utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace zk {
namespace {

TEST(Utf8, DecodesAndReplacesIllFormedSequences) {
  struct TCase {
    const char* Name;
    std::string Bytes;
    std::u32string CodePoints;
  };
  const TCase cases[] = {
      {"ascii and accents", "Jo\xC3\xA3o \xE2\x82\xAC \xF0\x9F\x98\x80", U"João € 😀"},
      {"lone continuation", "a\x80" "b", U"a\uFFFDb"},
      {"truncated three-byte sequence", "a\xE2\x82", U"a\uFFFD"},
      {"truncated then ascii", "\xE2\x82z", U"\uFFFDz"},
      {"truncated four-byte sequence then ascii", "\xF0\x9F\x98z", U"\uFFFDz"},
      {"overlong slash", "\xC0\xAF", U"\uFFFD\uFFFD"},
      {"overlong three-byte NUL", "\xE0\x80\x80", U"\uFFFD\uFFFD\uFFFD"},
      {"surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"noncharacters are characters", "\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xB7\x90",
       U"\uFFFE\uFFFF\uFDD0"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(DecodeUtf8(c.Bytes), c.CodePoints);
  }
}

TEST(Utf8, EncodesWhatItDecodes) {
  const std::string text = "Álvaro D'Ávila — 100015/A ✓ 😀";
  EXPECT_EQ(EncodeUtf8(DecodeUtf8(text)), text);
  std::string one;
  AppendUtf8(one, U'€');
  EXPECT_EQ(one, "\xE2\x82\xAC");
}

// The check that lets a text pass as it is and the decoder must agree: a text is well-formed
// exactly when decoding it makes no U+FFFD (none of these holds a U+FFFD of its own).
TEST(Utf8, WellFormedIsWhatDecodesWithoutReplacement) {
  struct TCase {
    const char* Name;
    std::string Bytes;
    size_t SequenceLength;  // of the sequence at the start; 0: ill-formed
  };
  const TCase cases[] = {
      {"ascii", "a", 1},
      {"NUL", std::string(1, '\0'), 1},
      {"least two-byte", "\xC2\x80", 2},
      {"greatest two-byte", "\xDF\xBF", 2},
      {"least three-byte", "\xE0\xA0\x80", 3},
      {"last before the surrogates", "\xED\x9F\xBF", 3},
      {"first after the surrogates", "\xEE\x80\x80", 3},
      {"U+FFFE", "\xEF\xBF\xBE", 3},
      {"U+FFFF", "\xEF\xBF\xBF", 3},
      {"U+FDD0", "\xEF\xB7\x90", 3},
      {"least four-byte", "\xF0\x90\x80\x80", 4},
      {"U+1FFFE", "\xF0\x9F\xBF\xBE", 4},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", 4},
      {"sequence then more", "\xC3\xA3z", 2},
      {"lone continuation", "\x80", 0},
      {"lead C0 (overlong)", "\xC0\x80", 0},
      {"lead C1 (overlong)", "\xC1\xBF", 0},
      {"overlong three-byte", "\xE0\x9F\xBF", 0},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", 0},
      {"first surrogate", "\xED\xA0\x80", 0},
      {"last surrogate", "\xED\xBF\xBF", 0},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", 0},
      {"lead F5", "\xF5\x80\x80\x80", 0},
      {"byte FF", "\xFF", 0},
      {"truncated two-byte", "\xC3", 0},
      {"truncated three-byte", "\xE2\x82", 0},
      {"truncated four-byte", "\xF0\x9F\x98", 0},
      {"lead then ascii", "\xE2z\xAC", 0},
      {"empty", "", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Utf8SequenceLength(c.Bytes), c.SequenceLength);
    // A well-formed start is valid as a whole unless what follows is not.
    const std::string whole = "ok " + c.Bytes + " ok";
    const bool valid = IsValidUtf8(whole);
    EXPECT_EQ(valid, DecodeUtf8(whole).find(U'\uFFFD') == std::u32string::npos);
    if (c.SequenceLength == c.Bytes.size()) {
      EXPECT_TRUE(valid);
    } else if (c.SequenceLength == 0 && !c.Bytes.empty()) {
      EXPECT_FALSE(valid);
    }
  }
  EXPECT_TRUE(IsValidUtf8(""));
}

TEST(Utf8, CountsAndCutsWholeCharacters) {
  EXPECT_EQ(Utf8Length("A\xC3\xA7\xC3\xA3o \xF0\x9F\x98\x80"), 6u);
  EXPECT_EQ(Utf8Head("A\xC3\xA7\xC3\xA3o", 2), "A\xC3\xA7");
  EXPECT_EQ(Utf8Head("A\xC3\xA7\xC3\xA3o", 0), "");
  EXPECT_EQ(Utf8Head("A\xC3\xA7\xC3\xA3o", 4), "A\xC3\xA7\xC3\xA3o");
  EXPECT_EQ(Utf8Head("A\xC3\xA7\xC3\xA3o", 40), "A\xC3\xA7\xC3\xA3o");
  EXPECT_EQ(Utf8Head("\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 1), "\xF0\x9F\x98\x80");
}

TEST(Utf8, BytesAreShownInHex) {
  std::string out;
  AppendHexEscape(out, 0x1B);
  AppendHexEscape(out, 0xFF);
  AppendHexDigits(out, 0x0A);
  EXPECT_EQ(out, "\\x1b\\xff0a");
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(IsAsciiControl(static_cast<uint8_t>(b)), b < 0x20 || b == 0x7F);
  }
}

}  // namespace
}  // namespace zk
