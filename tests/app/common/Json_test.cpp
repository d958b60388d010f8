// JSON string literals of the host program: escaped where JSON requires it, valid UTF-8
// whatever the text held.
#include <gtest/gtest.h>

#include <string>

#include "app/common/Json.h"

namespace zk {
namespace {

TEST(Utf8, JsonStringsAreEscapedAndValid) {
  std::string out;
  AppendJsonString(out, "a\"b\\c\n\x01\xE2\x82");
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\u0001\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace zk
