// The pieces of the spreadsheet renderings that the end-to-end tests (sheets_test.py) cannot
// aim at one by one: reading the printed amounts back in each locale, cleaning texts from the
// database, the CSV writer's quoting in both forms, and the writer thread's failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/render/CsvRenderer.h"
#include "app/render/SheetRows.h"
#include "app/render/SheetThread.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/Locale.h"
#include "platform/os/Process.h"

namespace zk {
namespace {

// Each text is read under its own locale's separators and compared as whole cents or as no value
// at all: "1.234,56" is 123456 under pt_BR, yet the same text is refused under en_US.
TEST(ReadAmountCents, ReadsWhatThePatternPrintsInEachLocale) {
  struct Case {
    const char* locale;
    const char* text;
    std::optional<int64_t> cents;
  };
  // Missing decimals count as zeros, so "7" is 700 and "1,5" is 150. Negative zero reads as plain
  // 0, while an empty text is refused instead of counting as 0.
  const Case cases[] = {
      {"pt_BR", "1.234,56", 123456},
      {"pt_BR", "0,00", 0},
      {"pt_BR", "-1.234.567,89", -123456789},
      {"pt_BR", "-0,00", 0},
      {"pt_BR", "  12,50 ", 1250},
      {"pt_BR", "7", 700},
      {"pt_BR", "999.999.999.999,99", 99999999999999},
      {"pt_BR", "1,5", 150},
      {"pt_BR", "1.234.56", std::nullopt},     // a group of two
      {"pt_BR", "1234.567,00", std::nullopt},  // a first group of four
      {"pt_BR", "1234,00", 123400},            // no grouping at all
      {"pt_BR", "1,234", std::nullopt},        // three decimals
      {"pt_BR", "", std::nullopt},
      {"pt_BR", "-", std::nullopt},
      {"pt_BR", ",50", std::nullopt},
      {"pt_BR", "1.", std::nullopt},
      {"pt_BR", "1..000,00", std::nullopt},
      {"pt_BR", "12,", std::nullopt},
      {"pt_BR", "1 234,56", std::nullopt},
      {"pt_BR", "NAN", std::nullopt},
      {"en_US", "1,234.56", 123456},
      {"en_US", "-0.00", 0},
      {"en_US", "1.234,56", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " '" + c.text + "'");
    // The locale has to be set before FormatSettings() is built on the next line, or the text
    // would be read with the previous case's separators.
    SetUserLocale(c.locale);
    EXPECT_EQ(ReadAmountCents(c.text, FormatSettings()), c.cents);
  }
  // The last cases leave en_US set, and later tests of the same process would inherit it.
  SetUserLocale("pt_BR");
}

TEST(AppendCleanText, TrimsAndReplacesWhatIsNotUtf8) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // The literals around \x80 are split because a hex escape takes every hex digit after it, and
  // the following "c" is one. Each bad byte gets its own U+FFFD, so the two bytes of the overlong
  // slash give two.
  const Case cases[] = {
      {"accents stay", "  Conceição  ", "Conceição"},
      {"inner blanks and breaks stay", "a;b \"c\"\nd", "a;b \"c\"\nd"},
      {"a lone continuation byte",
       "ab\x80"
       "c",
       "ab\xEF\xBF\xBD"
       "c"},
      {"a cut sequence at the end", "Jo\xC3", "Jo\xEF\xBF\xBD"},
      {"an overlong slash", "a\xC0\xAF", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from "x" shows that the text is appended, and that trimming stops at the input's
    // own blanks.
    std::string out = "x";
    AppendCleanText(out, c.in);
    EXPECT_EQ(out, "x" + c.out);
  }
}

// The CSV text written for one batch of rows, in one form, under pt_BR.
std::string Csv(TCsvForm form, const TSheetBatch& batch, const std::vector<TSheetColumn>& columns) {
  SetUserLocale("pt_BR");
  std::FILE* out = os::OpenTempFile();
  if (out == nullptr) throw std::runtime_error("no scratch file");
  {
    // The inner scope destroys the renderer before the file is measured, so whatever its
    // destructor does comes first.
    TCsvRenderer csv(out, form);
    csv.Begin(columns);
    csv.Rows(batch);
    csv.End();
  }
  std::fflush(out);
  // After the flush the position is the number of bytes written, which gives the size of the
  // buffer.
  std::string text(static_cast<size_t>(os::FilePosition(out)), '\0');
  // A stream that was just written must be repositioned before it is read.
  std::rewind(out);
  // The text shrinks to what was really read, so a short read leaves no trailing NULs.
  text.resize(std::fread(text.data(), 1, text.size(), out));
  std::fclose(out);
  return text;
}

TEST(CsvRenderer, QuotesAsRfc4180AndFollowsTheForm) {
  const std::vector<TSheetColumn> columns = {{"Nome", TSheetCellType::Text},
                                             {"Valor", TSheetCellType::Amount},
                                             {"Vencimento", TSheetCellType::Date},
                                             {"Dias em atraso", TSheetCellType::Integer}};
  TSheetBatch batch(columns.size());
  const int64_t due = static_cast<int64_t>(EncodeDate(2025, 3, 12).Value);
  // This row's text holds a semicolon, quotes and a line break, so it is quoted in both forms,
  // with its inner quotes doubled. The amount is in cents: -123456 prints as -1234,56, without
  // grouping.
  batch.StartRow(TSheetRowStyle::Detail);
  batch.SetText(0, "Sá; \"Zé\"\nLtda");
  batch.SetValue(1, TSheetCellType::Amount, -123456);
  batch.SetValue(2, TSheetCellType::Date, due);
  batch.SetValue(3, TSheetCellType::Integer, 110);
  batch.StartRow(TSheetRowStyle::Total);
  batch.SetText(0, "=HYPERLINK(\"x\")");
  batch.SetValue(1, TSheetCellType::Amount, 5);
  batch.StartRow(TSheetRowStyle::Detail);  // every cell empty

  // The locale form starts with a byte order mark, separates with semicolons and puts an
  // apostrophe before a text that begins like a formula. Unset cells stay empty but keep their
  // separators.
  EXPECT_EQ(Csv(TCsvForm::Locale, batch, columns),
            "\xEF\xBB\xBFNome;Valor;Vencimento;Dias em atraso\r\n"
            "\"Sá; \"\"Zé\"\"\nLtda\";-1234,56;12/03/2025;110\r\n"
            "\"'=HYPERLINK(\"\"x\"\")\";0,05;;\r\n"
            ";;;\r\n");
  // The plain form has no byte order mark and no apostrophe, and writes decimal points and ISO
  // dates whatever the locale.
  EXPECT_EQ(Csv(TCsvForm::Plain, batch, columns),
            "Nome,Valor,Vencimento,Dias em atraso\r\n"
            "\"Sá; \"\"Zé\"\"\nLtda\",-1234.56,2025-03-12,110\r\n"
            "\"=HYPERLINK(\"\"x\"\")\",0.05,,\r\n"
            ",,,\r\n");
}

// Writes down what it gets; throws at the given batch.
class TFailingSink : public TSheetSink {
 public:
  // Batches are counted from 0, so -1 matches none and the sink never fails.
  explicit TFailingSink(int failAt) : FFailAt(failAt) {}
  void Begin(const std::vector<TSheetColumn>& columns) override { Columns = columns.size(); }
  void Rows(const TSheetBatch& batch) override {
    // The throw comes before the rows are counted, so the failing batch adds nothing to RowsSeen
    // or Texts.
    if (Batches++ == FFailAt) throw Exception("disk full at batch " + std::to_string(FFailAt));
    RowsSeen += batch.RowCount();
    for (size_t r = 0; r < batch.RowCount(); ++r)
      Texts += std::string(batch.Text(batch.Cell(r, 0))) + ",";
  }
  void End() override { Ended = true; }
  // These fields have no lock: the tests read them only after End has returned or thrown, or after
  // the TSheetThread is gone.
  size_t Columns = 0;
  int Batches = 0;
  size_t RowsSeen = 0;
  std::string Texts;
  bool Ended = false;

 private:
  int FFailAt;
};

TSheetBatch BatchOf(int first, int rows) {
  TSheetBatch batch(1);
  for (int i = first; i < first + rows; ++i) {
    batch.StartRow(TSheetRowStyle::Detail);
    batch.SetText(0, std::to_string(i));
  }
  return batch;
}

TEST(SheetThread, HandsEveryRowOverInOrder) {
  TFailingSink sink(-1);
  std::string expected;
  {
    TSheetThread thread(sink);
    thread.Begin({{"n", TSheetCellType::Text}});
    // Batch 3 carries "30" to "39", so a lost, repeated or swapped batch changes the joined text.
    for (int b = 0; b < 40; ++b) {
      thread.Rows(BatchOf(b * 10, 10));
      for (int i = b * 10; i < b * 10 + 10; ++i)
        expected += std::to_string(i) + ",";
    }
    thread.End();
  }
  EXPECT_EQ(sink.Columns, 1u);
  EXPECT_EQ(sink.RowsSeen, 400u);
  EXPECT_EQ(sink.Texts, expected);
  EXPECT_TRUE(sink.Ended);
}

TEST(SheetThread, RaisesTheSinksFailureOnceAndStops) {
  TFailingSink sink(2);
  TSheetThread thread(sink);
  thread.Begin({{"n", TSheetCellType::Text}});
  std::string message;
  int raised = 0;
  // Sending goes on after the failure, because the exception may come out of a later Rows call or
  // only out of End. Both places count it, and the sum must be one.
  for (int b = 0; b < 20; ++b) {
    try {
      thread.Rows(BatchOf(b, 1));
    } catch (const Exception& e) {
      message = e.Message();
      ++raised;
    }
  }
  try {
    thread.End();
  } catch (const Exception& e) {
    message = e.Message();
    ++raised;
  }
  EXPECT_EQ(raised, 1);
  EXPECT_EQ(message, "disk full at batch 2");
  // Batches 0 and 1 brought one row each, and batch 2 threw before counting its own.
  EXPECT_EQ(sink.RowsSeen, 2u);
  EXPECT_FALSE(sink.Ended);
}

TEST(SheetThread, StopsWhenDestroyedBeforeTheEnd) {
  // The sink is declared outside the scope so that it outlives the thread that writes to it.
  TFailingSink sink(-1);
  {
    TSheetThread thread(sink);
    thread.Begin({{"n", TSheetCellType::Text}});
    for (int b = 0; b < 10; ++b)
      thread.Rows(BatchOf(b, 100));
  }  // a run that failed elsewhere: no End
  EXPECT_FALSE(sink.Ended);
  // How many batches were handed over before the destruction depends on timing, so only the upper
  // bound of 10 times 100 rows is checked.
  EXPECT_LE(sink.RowsSeen, 1000u);
}

}  // namespace
}  // namespace zk
