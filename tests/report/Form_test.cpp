// The parameter form: the direction kept current, ordering by bills refused for the
// super-synthetic model, and the bill-number editor rewritten into the normalised list.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/report/zkpqPowerParam.h"
#include "host/report/zkrwReport.h"
#include "report/zkFisORConferenciaDuplic.h"
#include "tests/report/ReportTestSupport.h"

namespace zk {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// A bill number as the list holds it: padded on the left with blanks to 25, quoted.
std::string Item(const std::string& number, size_t blanks) {
  // The caller passes the padding instead of having it computed, so the expected text stays
  // independent of the code under test: Item("45", 23) puts 23 blanks and 2 characters, 25 in all,
  // between the quotes.
  return "'" + std::string(blanks, ' ') + number + "'";
}

class FormTest : public ::testing::Test {
 protected:
  // The members are already built when this body runs. The direction has to be set first, because
  // DepoisConfigurar takes the value pTipo has at the moment of the call.
  FormTest() {
    FReport->GetParams().SetValues("pTipo", "Sai");
    FForm->DepoisConfigurar(nullptr);
  }

  TzkpqPowerParam& Params() { return FReport->GetParams(); }
  // The result of Find is dereferenced without a check, so the name must be one that
  // BillsDefinition declares.
  TzkpqParamItem& ItemOf(const char* name) { return *Params().Find(name); }

  // Declaration order matters: the form and the recorder are built on the report, so they follow
  // it and are destroyed before it. The recorder's destructor still calls RemoveObserver on the
  // report.
  TzkReportDefinition FDefinition = test::BillsDefinition();
  std::unique_ptr<TzkrwReport> FReport = std::make_unique<TzkrwReport>(FDefinition);
  std::unique_ptr<TzkFisORConferenciaDuplic> FForm =
      std::make_unique<TzkFisORConferenciaDuplic>(*FReport);
  test::PrintRecorder FShown{*FReport};
};

// A leading blank and an empty text are kept too; ImprimirInterno is where such directions are
// refused.
TEST_F(FormTest, DepoisConfigurarTakesTheDirectionAsItStands) {
  for (const char* tipo : {"Ent", "Sai", " Sai", ""}) {
    SCOPED_TRACE(std::string("\"") + tipo + "\"");
    Params().SetValues("pTipo", tipo);
    FForm->DepoisConfigurar(nullptr);
    EXPECT_EQ(FForm->FTipo, tipo);
  }
}

// Model 3 together with ordering 1 is the refused pair, and the ordering gives way by going back
// to 0. The message appears when the ordering was the parameter changed; when it was the model,
// the reset is silent.
TEST_F(FormTest, OrderingByBillsIsRefusedForTheSuperSyntheticModel) {
  const std::string message = "O modelo super sintético não pode ser ordenado por Duplicatas!";
  struct Case {
    const char* name;
    const char* changed;  // the parameter whose editor changed
    int modelo;
    int ordem;
    int ordemAfter;
    bool shown;
  } cases[] = {
      {"model 3 chosen while ordering 1 is set", "pModelo", 3, 1, 0, false},
      {"ordering 1 chosen while model 3 is set", "oStep_1", 3, 1, 0, true},
      {"model 1 chosen, ordering 1", "pModelo", 1, 1, 1, false},
      {"ordering 1 chosen, model 1", "oStep_1", 1, 1, 1, false},
      {"ordering 1 chosen, model 2", "oStep_1", 2, 1, 1, false},
      {"ordering 2 chosen, model 3", "oStep_1", 3, 2, 2, false},
      {"model 3 chosen, ordering 2", "pModelo", 3, 2, 2, false},
      {"another parameter changed", "pListarSaldoZero", 3, 1, 1, false},
      {"a name differing in case only", "PMODELO", 3, 1, 1, false},
      {"a name differing in case only", "ostep_1", 3, 1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string(": ") + c.changed);
    Params().EdFindFieldControl("pModelo").SetAsInteger(c.modelo);
    Params().EdFindFieldControl("oStep_1").SetAsInteger(c.ordem);
    // The recorder lives as long as the fixture, so messages from earlier cases must go before the
    // handler is called.
    FShown.Messages.clear();
    // A detached item that carries a name and no value: the handler must recognise the parameter
    // by that name, matching case, and take the model and the ordering from the report.
    auto changed = std::make_unique<TzkpqParamItem>(c.changed, "");
    FForm->DoParamChange(nullptr, *changed);
    EXPECT_EQ(Params().EdFindFieldControl("oStep_1").GetAsInteger(), c.ordemAfter);
    EXPECT_EQ(Params().GetValues("pModelo"), std::to_string(c.modelo));
    if (c.shown) {
      EXPECT_THAT(FShown.Messages, ElementsAre(Pair(TzkTipoMensagem::tmInformacao, message)));
    } else {
      EXPECT_THAT(FShown.Messages, IsEmpty());
    }
  }
}

// The text is split at semicolons, quotes are dropped and empty pieces vanish, so "'123';'45'" and
// ";123;;45;" give the same list. Blanks next to an inner semicolon count towards the width: in
// "123 ; 45" the piece "123 " has 4 characters and gets 21 more.
TEST_F(FormTest, LeavingTheBillNumberEditorWritesTheNormalisedList) {
  const std::string longNumber = "12345678901234567890123456789";  // 29 characters
  struct Case {
    const char* name;
    std::string typed;
    std::string list;
  } cases[] = {
      {"two numbers", "123;45", Item("123", 22) + ";" + Item("45", 23)},
      {"quoted numbers", "'123';'45'", Item("123", 22) + ";" + Item("45", 23)},
      {"a quote inside a number", "1'23", Item("123", 22)},
      {"blanks around the text", "  123;45  ", Item("123", 22) + ";" + Item("45", 23)},
      {"blanks inside pieces are kept", "123 ; 45", Item("123 ", 21) + ";" + Item(" 45", 22)},
      {"empty pieces", ";123;;45;", Item("123", 22) + ";" + Item("45", 23)},
      {"order as typed", "9;1;5", Item("9", 24) + ";" + Item("1", 24) + ";" + Item("5", 24)},
      {"characters, not bytes, are counted", "Nº7", Item("Nº7", 22)},
      {"a number of 25 characters", std::string(25, '8'), Item(std::string(25, '8'), 0)},
      {"a number longer than 25", longNumber, Item(longNumber, 0)},
      {"only blanks", "   ", ""},
      {"empty", "", ""},
      {"only separators", ";;", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Params().SetValues("pNumeroDuplicataSai", c.typed);
    FForm->DoParamExit(nullptr, ItemOf("pNumeroDuplicataSai"));
    EXPECT_EQ(Params().GetValues("pNumeroDuplicataSai"), c.list);
    EXPECT_EQ(Params().EdFindFieldControl("pNumeroDuplicataSai").GetAsString(), c.list);

    // Leaving the editor again changes nothing more.
    FForm->DoParamExit(nullptr, ItemOf("pNumeroDuplicataSai"));
    // The input is now the quoted, padded list itself: a piece already 25 wide must get neither
    // more blanks nor a second pair of quotes.
    EXPECT_EQ(Params().GetValues("pNumeroDuplicataSai"), c.list);
  }
}

TEST_F(FormTest, OnlyTheBillNumberEditorOfTheDirectionIsRewritten) {
  struct Case {
    const char* name;
    const char* tipo;  // "pTipo" when the form was built; nullptr: DepoisConfigurar not run
    const char* left;
    bool rewritten;
  } cases[] = {
      {"another parameter", "Sai", "pCodigoPessoa", false},
      {"the other direction's editor", "Sai", "pNumeroDuplicataEnt", false},
      {"incoming direction", "Ent", "pNumeroDuplicataEnt", true},
      {"before the form was configured", nullptr, "pNumeroDuplicataSai", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a new form, since the fixture's own one is already configured and could not
    // stand for the unconfigured case.
    auto form = std::make_unique<TzkFisORConferenciaDuplic>(*FReport);
    if (c.tipo != nullptr) {
      Params().SetValues("pTipo", c.tipo);
      form->DepoisConfigurar(nullptr);
    }
    Params().SetValues(c.left, "7");
    form->DoParamEnter(nullptr, ItemOf(c.left));
    EXPECT_EQ(Params().GetValues(c.left), "7");
    form->DoParamExit(nullptr, ItemOf(c.left));
    EXPECT_EQ(Params().GetValues(c.left), c.rewritten ? Item("7", 24) : "7");
  }
}

}  // namespace
}  // namespace zk
