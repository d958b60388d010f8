// The report definition loader: the shipped definition, and definitions with a mistake, each
// refused with its file, the place and what is wrong.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/form/DefinitionLoader.h"
#include "app/form/ParamForm.h"
#include "host/report/zkrwReport.h"

namespace zk {
namespace {

using ::testing::HasSubstr;

// Built from the source directory the build defines, so the working directory does not matter.
const std::string kShipped = std::string(ZK_SOURCE_DIR) + "/reports/conferencia_duplicatas.json";

// Checks the definition file itself as much as the loader: changing its sections, labels or rules
// can fail here although the loader is unchanged.
TEST(DefinitionLoaderTest, TheShippedDefinitionHasEverySectionThePrintoutsUse) {
  const TLoadedDefinition loaded = LoadDefinitionFile(kShipped);
  const TzkReportDefinition& def = loaded.Definition;
  std::set<int> numbers;
  for (const auto& [number, section] : def.Sections)
    numbers.insert(number);
  // The sets must be equal, so an added section fails as well as a missing one; 4 to 7 are not
  // defined.
  EXPECT_EQ(numbers,
            (std::set<int>{1, 2, 3, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}));
  // An ASSERT, because the next line reads the first element.
  ASSERT_EQ(def.Labels.size(), 1u);
  EXPECT_EQ(def.Labels[0].Name, "etiPessoa");
  // A missing parameter makes at() throw, which ends the test as failed.
  EXPECT_EQ(loaded.Rules.at("pDataInicial").Kind, TParamKind::Date);
  EXPECT_TRUE(loaded.Rules.at("pDataFinal").Required);
  EXPECT_EQ(loaded.Rules.at("pCodigoEmpresa").Kind, TParamKind::Codes);
  EXPECT_EQ(loaded.Rules.at("pModelo").Kind, TParamKind::Choice);
  // Each direction has its own query, found under "bills." and the direction's name. Its {where}
  // marker is required by the loader, as the mistake cases below show.
  for (const char* direction : {"Sai", "Ent"}) {
    SCOPED_TRACE(direction);
    const std::string& sql = def.Queries.at(std::string("bills.") + direction);
    EXPECT_THAT(sql, HasSubstr(std::string("from DUPLICATA") + direction + " D"));
    EXPECT_THAT(sql, HasSubstr("where {where}"));
  }
  // Every amount column aligns right.
  for (int number : {10, 15, 19, 21}) {
    for (const TzkItemDef& item : def.Sections.at(number).Items) {
      if (item.Kind == TzkItemKind::Param &&
          (item.Name == "R4" || item.Name == "R5" || item.Name == "R6" || item.Name == "R7")) {
        SCOPED_TRACE("section " + std::to_string(number) + " " + item.Name);
        // In section 10 this column holds no amount, so its alignment is left free; in the other
        // three sections R7 is checked like the rest.
        if (number == 10 && item.Name == "R7") continue;  // the situation
        EXPECT_EQ(item.Align, TzkAlign::Right);
      }
    }
  }
}

// Texts such as hTitulo can have variants selected by a parameter's value. ApplyTexts picks them
// from the values the report holds at that moment and stores the result as parameters, so pTipo
// and pModelo have to be set first.
TEST(DefinitionLoaderTest, TextsAreChosenByTheFormsFinalValues) {
  const TLoadedDefinition loaded = LoadDefinitionFile(kShipped);
  struct Case {
    const char* tipo;
    const char* modelo;
    const char* title;
    const char* model;
  };
  const Case cases[] = {
      {"Sai", "1", "Conferência de Duplicatas a Receber", "Modelo analítico"},
      {"Ent", "3", "Conferência de Duplicatas a Pagar", "Modelo super sintético"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tipo);
    // A new report for each case, so no text chosen for the previous one can remain and hide a
    // missing choice.
    TzkrwReport report(loaded.Definition);
    report.GetParams().SetValues("pTipo", c.tipo);
    report.GetParams().SetValues("pModelo", c.modelo);
    ApplyTexts(report, loaded);
    EXPECT_EQ(report.GetParams().GetValues("hTitulo"), c.title);
    EXPECT_EQ(report.GetParams().GetValues("hModelo"), c.model);
  }
}

// Malformed JSON is placed by line and column, a mistake in well-formed JSON by its path, where
// list positions count from 0: /sections/1 is the second section.
TEST(DefinitionLoaderTest, AMistakeIsNamedByFilePlaceAndReason) {
  // A valid definition to break one piece at a time.
  const std::string head = R"({"page": {"lines": 20, "columns": 40},
    "params": [{"name": "pTipo", "default": "Sai", "choices": [{"value": "Sai"}]},
               {"name": "pData", "type": "date"}],
    "labels": [{"name": "etiX"}],
    "queries": {"bills.Sai": "select 1 where {where}"},
    "sections": [)";
  // Closes the list and the object that head leaves open, so a case supplies only its sections.
  const std::string tail = "]}";
  // The message is matched as a part of the real one, so it may stop early, as it does within the
  // list of expected keys.
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"not JSON", "{\"page\": {\"lines\": 20,,}}",
       "t.json: line 1, column 23: not valid JSON: syntax error while parsing object key - "
       "unexpected ','; expected string literal"},
      {"unknown key", R"({"pages": {}})",
       "t.json: /pages: unknown key \"pages\" (expected one of: name, page"},
      {"misspelt item key", head + R"({"number": 1, "items": [{"text": "x", "colum": 3}]})" + tail,
       "t.json: /sections/0/items/0/colum: unknown key \"colum\""},
      {"bad alignment",
       head +
           R"({"number": 1, "items": [{"text": "x", "column": 0, "width": 3, "align": "middle"}]})" +
           tail,
       "t.json: /sections/0/items/0/align: expected one of left, right, center; found \"middle\""},
      {"right alignment without width",
       head + R"({"number": 1, "items": [{"param": "R1", "column": 0, "align": "right"}]})" + tail,
       "t.json: /sections/0/items/0/align: aligning right or centred needs a \"width\""},
      {"off the page",
       head + R"({"number": 1, "items": [{"text": "x", "column": 38, "width": 5}]})" + tail,
       "t.json: /sections/0/items/0/width: expected a number from 0 to 2, found 5"},
      {"line outside the section",
       head + R"({"number": 1, "lines": 2, "items": [{"text": "x", "line": 2, "column": 0}]})" +
           tail,
       "t.json: /sections/0/items/0/line: expected a number from 0 to 1, found 2"},
      {"fractional column",
       head + R"({"number": 1, "items": [{"text": "x", "column": 1.5}]})" + tail,
       "t.json: /sections/0/items/0/column: expected a whole number, found 1.5"},
      {"undefined label",
       head + R"({"number": 1, "items": [{"label": "etiY", "text": "y", "column": 0}]})" + tail,
       "t.json: /sections/0/items/0/label: no label \"etiY\" is defined"},
      {"two kinds in one item",
       head + R"({"number": 1, "items": [{"param": "R1", "field": "F", "column": 0}]})" + tail,
       "t.json: /sections/0/items/0: an item shows one thing"},
      {"section twice", head + R"({"number": 1}, {"number": 1})" + tail,
       "t.json: /sections/1/number: section 1 is defined twice"},
      {"unknown parameter type", R"({"params": [{"name": "pX", "type": "money"}]})",
       "t.json: /params/0/type: expected one of text, choice, codes, keys, date; found \"money\""},
      {"default not a choice",
       R"({"params": [{"name": "pX", "default": "9", "choices": [{"value": "1"}]}]})",
       "t.json: /params/0/default: the default \"9\" is not one of the choices"},
      {"bills query without its marker",
       R"({"params": [{"name": "pTipo", "choices": [{"value": "Sai"}]}],
           "queries": {"bills.Sai": "select 1"}})",
       "t.json: /queries/bills.Sai: a bills query holds the marker {where} exactly once"},
      {"a direction without its query",
       R"({"params": [{"name": "pTipo", "choices": [{"value": "Sai"}, {"value": "Ent"}]}],
           "queries": {"bills.Sai": "select 1 where {where}"}})",
       "t.json: /queries: missing the query \"bills.Ent\" for the direction \"Ent\""},
      {"text selected by an unknown parameter", R"({"texts": {"hTitulo[pNada=1]": "x"}})",
       "t.json: /texts/hTitulo[pNada=1]: no parameter \"pNada\" is defined"},
      {"text selected by a value that is no choice",
       R"({"params": [{"name": "pTipo", "choices": [{"value": "Sai"}]}],
           "queries": {"bills.Sai": "where {where}"}, "texts": {"hTitulo[pTipo=Xx]": "x"}})",
       "t.json: /texts/hTitulo[pTipo=Xx]: \"Xx\" is not one of the choices of \"pTipo\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // The name is used only for the message here, as the text is passed directly. The parsed
      // result is dropped: returning at all is the failure.
      ParseDefinition(c.text, "t.json");
      ADD_FAILURE() << "accepted";
    } catch (const EDefinitionError& e) {
      EXPECT_THAT(e.Message(), HasSubstr(c.message));
    }
  }
}

// An unreadable file raises the same exception type as a faulty definition, so a caller can handle
// both in one place. Here the whole message is compared, not a part of it.
TEST(DefinitionLoaderTest, AMissingFileIsNamed) {
  try {
    LoadDefinitionFile("/nonexistent/x.json");
    ADD_FAILURE() << "accepted";
  } catch (const EDefinitionError& e) {
    EXPECT_EQ(e.Message(),
              "cannot read the report definition /nonexistent/x.json: no such file or not "
              "readable");
  }
}

}  // namespace
}  // namespace zk
