/*
 * Tests the collection of named report parameters and the editors that give access to one
 * parameter as text or as an integer. An editor refers to the collection's own item and holds no
 * second value, so a write through either side is read back through the other. Reading an unknown
 * name is harmless and writing one adds it, but asking for its editor throws.
 */
#include "host/report/zkpqPowerParam.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/Exception.h"

namespace zk {
namespace {

using ::testing::ElementsAre;

TEST(Parameters, EditorAndCollectionShareOneValue) {
  TzkpqPowerParam params;
  params.Add("pModelo", "1");
  TzkFraControle& editor = params.EdFindFieldControl("pModelo");
  EXPECT_EQ(&editor.Item(), params.Find("pModelo"));

  params.SetValues("pModelo", "3");
  EXPECT_EQ(editor.GetAsString(), "3");
  EXPECT_EQ(editor.GetAsInteger(), 3);

  editor.SetAsInteger(2);
  EXPECT_EQ(params.GetValues("pModelo"), "2");
  editor.SetAsString("texto livre");
  EXPECT_EQ(params.GetValues("pModelo"), "texto livre");

  // Adding an existing name resets its value; the editor stays the same object.
  params.Add("pModelo", "1");
  // Callers may keep an editor reference across a second Add of the same name, which would dangle
  // if Add replaced the item.
  EXPECT_EQ(&params.EdFindFieldControl("pModelo"), &editor);
  EXPECT_EQ(editor.GetAsString(), "1");
  EXPECT_EQ(params.Items().size(), 1u);
}

TEST(Parameters, UnknownNamesReadEmptyAndAreAddedWhenWritten) {
  TzkpqPowerParam params;
  params.Add("pTipo", "Sai");
  EXPECT_FALSE(params.Has("R1"));
  EXPECT_EQ(params.GetValues("R1"), "");
  EXPECT_EQ(params.Find("R1"), nullptr);
  EXPECT_EQ(params.GetValues("ptipo"), "") << "names are case-sensitive";

  params.SetValues("R1", "10,00");
  EXPECT_TRUE(params.Has("R1"));
  EXPECT_EQ(params.GetValues("R1"), "10,00");
  EXPECT_EQ(params.EdFindFieldControl("R1").GetAsString(), "10,00");
  std::vector<std::string> names;
  for (const auto& item : params.Items())
    names.push_back(item->Name());
  // Items come back in the order they were added, including the one that SetValues created.
  EXPECT_THAT(names, ElementsAre("pTipo", "R1"));
}

TEST(Parameters, EditorReadsIntegersWithZeroForAnythingElse) {
  // The whole text must be a number apart from blanks around it, so "3x" gives 0 and not 3.
  // 2147483648 is one above the largest int and gives 0 instead of wrapping around.
  struct Case {
    const char* text;
    int expected;
  } cases[] = {{"12", 12},       {" 7 ", 7}, {"-3", -3}, {"", 0},
               {"abc", 0},       {"1,5", 0}, {"3x", 0},  {"2147483647", 2147483647},
               {"2147483648", 0}};
  TzkpqPowerParam params;
  params.Add("oStep_1", "");
  TzkFraControle& editor = params.EdFindFieldControl("oStep_1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    params.SetValues("oStep_1", c.text);
    EXPECT_EQ(editor.GetAsInteger(), c.expected);
  }
}

TEST(Parameters, SetAsIntegerGoesThroughTheVirtualSetter) {
  class Watched : public TzkFraControle {
   public:
    using TzkFraControle::TzkFraControle;
    // Records the text and passes it on, so the test sees both that the integer setter calls this
    // override and that the value still reaches the item.
    void SetAsString(const std::string& value) override {
      Writes.push_back(value);
      TzkFraControle::SetAsString(value);
    }
    std::vector<std::string> Writes;
  };
  TzkpqParamItem item("oStep_1", "1");
  Watched editor(item);
  editor.SetAsInteger(0);
  editor.SetAsInteger(-12);
  EXPECT_THAT(editor.Writes, ElementsAre("0", "-12"));
  EXPECT_EQ(item.Value(), "-12");
}

TEST(Parameters, EditorOfAnUnknownParameterIsNamedInTheError) {
  TzkpqPowerParam params;
  params.Add("pModelo", "1");
  try {
    params.EdFindFieldControl("pNumeroDuplicataSai");
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Parâmetro 'pNumeroDuplicataSai' não existe no formulário.");
  }
}

// Tries both sides of the limit: 128 is accepted, 129 throws. The refused write must leave no item
// behind, hence the count of 1.
TEST(Parameters, NamesAreAtMost128Bytes) {
  TzkpqPowerParam params;
  const std::string longest(128, 'p');
  params.SetValues(longest, "ok");
  EXPECT_EQ(params.GetValues(longest), "ok");

  const std::string tooLong(129, 'p');
  try {
    params.SetValues(tooLong, "x");
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(),
                 ("O nome de parâmetro '" + tooLong + "' passa de 128 caracteres.").c_str());
  }
  EXPECT_FALSE(params.Has(tooLong));
  EXPECT_EQ(params.Items().size(), 1u);
}

}  // namespace
}  // namespace zk
