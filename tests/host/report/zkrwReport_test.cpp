#include "host/report/zkrwReport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/Exception.h"
#include "platform/Locale.h"
#include "tests/host/report/Recorder.h"

namespace zk {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::Item;
using testing::Recorder;
using testing::Section;

using Log = std::vector<std::string>;

// Joins the parts in order into one flat list, because Heading() gives several entries and the
// matcher compares entry by entry.
Log Cat(std::initializer_list<Log> parts) {
  Log all;
  for (const Log& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

// What starting page `page` writes: section 1 on its first two lines, then the handler's
// heading sections 12 and 13 below it.
Log Heading(int page) {
  const std::string p = IntToStr(page);
  return {"+p" + p, "s1@" + p + ":0", "a1", "s12@" + p + ":2", "a12", "s13@" + p + ":3", "a13"};
}

// Pages of 10 lines; a 4-line heading (1, 12, 13); body sections 5 (1 line), 6 (3 lines) and
// 7 (15 lines, taller than a page). The handler logs every event and prints the heading when
// section 1 prints; `Extra` adds what a test needs.
class ReportPages : public ::testing::Test {
 protected:
  ReportPages() {
    def.Page.Lines = 10;
    for (const TzkSectionDef& s : {Section(1, 2), Section(12, 1), Section(13, 1), Section(5, 1),
                                   Section(6, 3), Section(7, 15)}) {
      def.Sections[s.Number] = s;
    }
    // The definition is filled before the report is built on it, and the handler is set last
    // because it uses the report.
    report = std::make_unique<TzkrwReport>(def);
    report->AddObserver(rec);
    report->SetOnAfterSection([this](TzkObject* sender, int section) {
      EXPECT_EQ(sender, report.get());
      // Logged before the nested prints below, otherwise "a12" and "a13" would come ahead of "a1".
      rec.Log.push_back("a" + IntToStr(section));
      // Each nested print comes back into this handler with 12 or 13, which print nothing further,
      // so the recursion ends there.
      if (section == 1) {
        report->RepPrintSection(12);
        report->RepPrintSection(13);
      }
      // Runs last, so for section 1 the whole heading has already printed when a test's code acts
      // or throws. The check matters because calling an empty std::function throws.
      if (Extra) Extra(section);
    });
  }

  void Print(std::initializer_list<int> sections) {
    for (int s : sections)
      report->RepPrintSection(s);
  }

  // Declared before the report and so destroyed after it: the report keeps pointing into the
  // definition and has the recorder registered as an observer.
  TzkReportDefinition def;
  Recorder rec;
  std::unique_ptr<TzkrwReport> report;
  std::function<void(int)> Extra;
};

TEST_F(ReportPages, HeadingAndItsEventOpenThePageBeforeTheFirstSection) {
  // Building the report starts no page; the first printed section does.
  EXPECT_EQ(report->PageCount(), 0);
  Print({5, 5});
  EXPECT_THAT(rec.Log, ElementsAreArray(Cat({Heading(1), {"s5@1:4", "a5", "s5@1:5", "a5"}})));
  EXPECT_EQ(report->PageCount(), 1);
}

TEST_F(ReportPages, SectionThatDoesNotFitStartsANewPageWithItsHeading) {
  Print({6, 5});  // lines 4-6 and 7: two lines left
  // Two free lines are not a page end. Only the height of the next section decides: another 5
  // would still fit, the 6 below needs three lines and does not.
  EXPECT_FALSE(report->CSLIsPageEnd());
  Print({6});
  EXPECT_THAT(
      rec.Log,
      ElementsAreArray(Cat(
          {Heading(1), {"s6@1:4", "a6", "s5@1:7", "a5", "-p1"}, Heading(2), {"s6@2:4", "a6"}})));
}

TEST_F(ReportPages, FullPageReadsAsPageEndUntilTheNextPageStarts) {
  Print({6, 6});  // lines 4-9: the page is full
  // The 4 heading lines plus 3 + 3 make exactly the 10 lines of the page.
  EXPECT_TRUE(report->CSLIsPageEnd());
  Print({5});
  EXPECT_FALSE(report->CSLIsPageEnd());
  EXPECT_THAT(
      rec.Log,
      ElementsAreArray(Cat(
          {Heading(1), {"s6@1:4", "a6", "s6@1:7", "a6", "-p1"}, Heading(2), {"s5@2:4", "a5"}})));
}

TEST_F(ReportPages, RequestedPageEndMovesTheNextSectionToANewPage) {
  Print({5});
  EXPECT_FALSE(report->CSLIsPageEnd());
  report->SetCSLIsPageEnd(true);
  EXPECT_TRUE(report->CSLIsPageEnd());
  EXPECT_TRUE(report->CSLIsPageEnd()) << "reading does not consume the request";
  Print({5});
  // Starting page 2 used up the request; if it stayed set, every later section would get a page of
  // its own.
  EXPECT_FALSE(report->CSLIsPageEnd());
  EXPECT_THAT(rec.Log,
              ElementsAreArray(Cat(
                  {Heading(1), {"s5@1:4", "a5", "end?", "-p1"}, Heading(2), {"s5@2:4", "a5"}})));
}

TEST_F(ReportPages, WithdrawnPageEndKeepsThePage) {
  Print({5});
  report->SetCSLIsPageEnd(true);
  // Withdrawing leaves no entry of its own: the log holds one "end?" for the two calls.
  report->SetCSLIsPageEnd(false);
  EXPECT_FALSE(report->CSLIsPageEnd());
  Print({5});
  EXPECT_THAT(rec.Log,
              ElementsAreArray(Cat({Heading(1), {"s5@1:4", "a5", "end?", "s5@1:5", "a5"}})));
}

TEST_F(ReportPages, PageEndAskedOnAPageWithOnlyItsHeadingMakesNoEmptyPage) {
  // Before anything is printed, and again from inside the heading's own event: either way the
  // next section is already the first of its page.
  report->SetCSLIsPageEnd(true);
  // Section 13 is the last of the heading, so this request arrives while page 1 is still being
  // opened on behalf of section 5.
  Extra = [this](int section) {
    if (section == 13) report->SetCSLIsPageEnd(true);
  };
  Print({5});
  EXPECT_FALSE(report->CSLIsPageEnd());
  Print({5});
  EXPECT_EQ(report->PageCount(), 1);
  // Both requests are logged, one before "+p1" and one after "a13", yet there is a single page
  // start and no "-p1".
  EXPECT_THAT(rec.Log, ElementsAreArray(
                           Cat({{"end?"}, Heading(1), {"end?", "s5@1:4", "a5", "s5@1:5", "a5"}})));
}

TEST_F(ReportPages, DisabledSectionPrintsNothingAndRaisesNothing) {
  report->GetSections(6).Enabled = false;
  Print({6});
  EXPECT_TRUE(rec.Log.empty()) << "not even a page starts for it";
  Print({5, 6, 5});
  EXPECT_THAT(rec.Log, ElementsAreArray(Cat({Heading(1), {"s5@1:4", "a5", "s5@1:5", "a5"}})));
}

TEST_F(ReportPages, DisabledHeadingSectionLeavesPagesWithoutHeading) {
  report->GetSections(1).Enabled = false;
  Print({6, 6, 6, 6});
  EXPECT_THAT(rec.Log, ElementsAre("+p1", "s6@1:0", "a6", "s6@1:3", "a6", "s6@1:6", "a6", "-p1",
                                   "+p2", "s6@2:0", "a6"));
}

TEST_F(ReportPages, SectionsPrintedFromTheHandlerNestAndBreakPagesToo) {
  // The lines of section 5 are already taken when its event runs, so the nested 6 goes below it.
  // When that 6 breaks the page, the heading of page 2 with its own events runs inside the event
  // of section 5.
  Extra = [this](int section) {
    if (section == 5) report->RepPrintSection(6);
  };
  Print({5});  // 5 at line 4, its 6 at lines 5-7
  Print({5});  // 5 at line 8; its 6 needs three lines and goes to page 2
  EXPECT_THAT(rec.Log,
              ElementsAreArray(Cat({Heading(1),
                                    {"s5@1:4", "a5", "s6@1:5", "a6", "s5@1:8", "a5", "-p1"},
                                    Heading(2),
                                    {"s6@2:4", "a6"}})));
}

TEST_F(ReportPages, SectionTallerThanAPagePrintsAloneOnItsPage) {
  // Section 7 does not fit below the 5, so it moves to page 2. There it prints under the heading
  // although 4 + 15 exceeds 10, since no further page could hold it better.
  Print({5, 7});
  // An overfull page counts as ended, which sends the next section to page 3.
  EXPECT_TRUE(report->CSLIsPageEnd());
  Print({5});
  EXPECT_THAT(rec.Log, ElementsAreArray(Cat({Heading(1),
                                             {"s5@1:4", "a5", "-p1"},
                                             Heading(2),
                                             {"s7@2:4", "a7", "-p2"},
                                             Heading(3),
                                             {"s5@3:4", "a5"}})));
}

TEST_F(ReportPages, FailingHeadingHandlerLeavesPageFlowIntact) {
  // Cleared on the first throw, so that the heading of page 2 prints normally later.
  bool fail = true;
  Extra = [&](int section) {
    if (section == 1 && fail) {
      fail = false;
      throw Exception("cabeçalho falhou");
    }
  };
  try {
    // The throw comes after 12 and 13 have printed but before section 5 has, so page 1 stays open
    // with a complete heading and no body.
    Print({5});
    FAIL() << "the handler's exception must reach the caller";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "cabeçalho falhou");
  }
  rec.Log.clear();
  Print({6, 6, 6, 6});  // below the heading that did print, then a new page
  EXPECT_THAT(rec.Log, ElementsAreArray(Cat({{"s6@1:4", "a6", "s6@1:7", "a6", "-p1"},
                                             Heading(2),
                                             {"s6@2:4", "a6", "s6@2:7", "a6"}})));
}

TEST_F(ReportPages, HandlerMayClearTheEventWhileItRuns) {
  Extra = [this](int section) {
    // This replaces the handler that is being executed, so the test holds only if the running one
    // stays alive until it returns.
    if (section == 5) report->SetOnAfterSection({});
  };
  Print({5, 5});
  // The second 5 still prints but has no "a5", as no handler is left.
  EXPECT_THAT(rec.Log, ElementsAreArray(Cat({Heading(1), {"s5@1:4", "a5", "s5@1:5"}})));
}

TEST_F(ReportPages, MessagesProgressAndFinishReachTheObservers) {
  report->MsgMensagem(TzkTipoMensagem::tmInformacao, "Olá");
  report->CSLShowProgress(3, 7);
  Print({5});
  // Finish ends the open page before it reports the total, hence "-p1" ahead of "finished 1", and
  // returns the number of pages.
  EXPECT_EQ(report->Finish(), 1);
  EXPECT_FALSE(report->CSLIsPageEnd());
  EXPECT_THAT(
      rec.Log,
      ElementsAreArray(
          Cat({{"msg 0 Olá", "progress 3/7"}, Heading(1), {"s5@1:4", "a5", "-p1", "finished 1"}})));

  report->RemoveObserver(rec);
  rec.Log.clear();
  report->CSLShowProgress(4, 7);
  EXPECT_TRUE(rec.Log.empty());
}

TEST_F(ReportPages, FinishWithoutAnyPageEndsNothing) {
  EXPECT_EQ(report->Finish(), 0);
  EXPECT_THAT(rec.Log, ElementsAre("finished 0"));
}

TEST_F(ReportPages, UnknownSectionsAndLabelsAreNamedInTheError) {
  struct Case {
    const char* name;
    // Wrapped in a function so that the call throws inside the try below and not while the table
    // is built.
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {"GetSections", [&] { report->GetSections(99); }, "Seção 99 não existe no relatório."},
      {"RepPrintSection", [&] { report->RepPrintSection(-2); },
       "Seção -2 não existe no relatório."},
      {"LabelByName", [&] { report->LabelByName("etiNada"); },
       "Etiqueta 'etiNada' não existe no relatório."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.call();
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // The failed print raised its error before starting a page, although a first print would
  // normally open one.
  EXPECT_TRUE(rec.Log.empty());
}

TEST(ReportDefinition, ParametersAndLabelsStartFromTheDefinition) {
  TzkReportDefinition def;
  def.Params = {
      {"pModelo", "Modelo", "1", {}}, {"pTipo", "Tipo", "", {}}, {"oStep_1", "", "0", {}}};
  def.Labels = {{"etiPessoa", false}, {"etiTotal", true}};
  TzkrwReport report(def);

  std::vector<std::string> names;
  // Read by position, to show that the parameters keep the order of the definition.
  for (const auto& item : report.GetParams().Items())
    names.push_back(item->Name());
  EXPECT_THAT(names, ElementsAre("pModelo", "pTipo", "oStep_1"));
  EXPECT_EQ(report.GetParams().GetValues("pModelo"), "1");
  EXPECT_EQ(report.GetParams().GetValues("oStep_1"), "0");
  EXPECT_EQ(report.GetParams().EdFindFieldControl("pModelo").GetAsInteger(), 1);
  EXPECT_FALSE(report.LabelByName("etiPessoa").Active);
  EXPECT_TRUE(report.LabelByName("etiTotal").Active);
  EXPECT_EQ(report.Labels().size(), 2u);
}

TEST(ReportItems, SectionItemsResolveToTheirTextsWhenPrinted) {
  SetUserLocale("pt_BR");
  TzkReportDefinition def;
  def.Labels = {{"etiPessoa", false}};
  // "NADA" and "etiNada" name nothing that exists. While printing that is no error, unlike
  // LabelByName: the field item falls back to its caption and the label item to an empty text.
  def.Sections[9] = Section(
      9, 1,
      {Item(TzkItemKind::Text, "", "Conferência"), Item(TzkItemKind::Param, "R1", "Nº "),
       Item(TzkItemKind::Field, "NOMEPESSOA", "Pessoa: "), Item(TzkItemKind::Field, "NADA", "x"),
       Item(TzkItemKind::Label, "etiPessoa", "Total da pessoa"),
       Item(TzkItemKind::Label, "etiNada", "nunca"), Item(TzkItemKind::PageNumber, ""),
       Item(TzkItemKind::PageCount, ""), Item(TzkItemKind::Date, ""), Item(TzkItemKind::Time, "")});
  TzkrwReport report(def);
  Recorder rec;
  report.AddObserver(rec);
  // The date is a whole number of days and the time a fraction of one, so their sum carries both
  // to the Date and Time items.
  report.SetRunTime(TDateTime{EncodeDate(2026, 3, 5).Value + EncodeTime(14, 7, 9, 0).Value});

  // The main dataset is still closed: the field items show their captions alone.
  report.GetParams().SetValues("R1", "42");
  report.RepPrintSection(9);
  EXPECT_THAT(rec.TextsOf(9), ElementsAre("Conferência", "Nº 42", "Pessoa: ", "x", "", "", "1", "",
                                          "05/03/2026", "14:07:09"));

  TzkClientDataSet& bills = report.MainDataSet();
  bills.FieldDefs().Add("NOMEPESSOA", TFieldType::ftString, 60);
  bills.CreateDataSet();
  for (const char* name : {"Álvaro", "Beatriz"}) {
    bills.Append();
    bills.FieldByName("NOMEPESSOA").SetAsString(name);
    bills.Post();
  }
  // Goes to the second record, so the field item has to follow the cursor and not take the first
  // name.
  bills.First();
  bills.Next();
  report.LabelByName("etiPessoa").Active = true;
  report.GetParams().SetValues("R1", "43");
  // Forces page 2, so that the page number item changes from "1" to "2".
  report.SetCSLIsPageEnd(true);
  report.RepPrintSection(9);
  EXPECT_THAT(rec.TextsOf(9),
              ElementsAre("Conferência", "Nº 43", "Pessoa: Beatriz", "x", "Total da pessoa", "",
                          "2", "", "05/03/2026", "14:07:09"));
  // The texts were taken when the section printed, not later.
  report.GetParams().SetValues("R1", "44");
  EXPECT_EQ(rec.Printed.back().Items[1].Text, "Nº 43");
  // The printed item points into the caller's definition, which therefore has to outlive the
  // report and whatever the recorder keeps.
  EXPECT_EQ(rec.Printed.back().Items[1].Def, &def.Sections[9].Items[1]);
}

}  // namespace
}  // namespace zk
