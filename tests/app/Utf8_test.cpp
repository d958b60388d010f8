// UTF-8 decoding and encoding of the host program: valid text round-trips, ill-formed bytes
// become U+FFFD, one per maximal ill-formed subpart.
#include <gtest/gtest.h>

#include <string>

#include "app/common/Utf8.h"

namespace zk {
namespace {

// Checks decoding against fixed code points, encoding by a round trip, and JSON quoting by its
// exact bytes.
TEST(Utf8, DecodesAndReplacesIllFormedSequences) {
  struct TCase {
    const char* Name;
    std::string Bytes;
    std::u32string CodePoints;
  };
  // E2 82 begins a valid sequence, so the pair becomes one U+FFFD. ED cannot be followed by A0, so
  // ED A0 80 becomes three.
  const TCase cases[] = {
      {"ascii and accents", "Jo\xC3\xA3o \xE2\x82\xAC \xF0\x9F\x98\x80", U"João € 😀"},
      {"lone continuation", "a\x80" "b", U"a\uFFFDb"},
      {"truncated three-byte sequence", "a\xE2\x82", U"a\uFFFD"},
      {"truncated then ascii", "\xE2\x82z", U"\uFFFDz"},
      {"overlong slash", "\xC0\xAF", U"\uFFFD\uFFFD"},
      {"surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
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

TEST(Utf8, JsonStringsAreEscapedAndValid) {
  std::string out;
  AppendJsonString(out, "a\"b\\c\n\x01\xE2\x82");
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\u0001\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace zk
