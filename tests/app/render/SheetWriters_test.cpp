// The pieces of the spreadsheet renderings that the end-to-end tests (sheets_test.py) cannot
// aim at one by one: reading the printed amounts back in each locale, cleaning texts from the
// database, the CSV writer's quoting in both forms, the writer thread's failures, and the
// workbook's own writer (its text and numbers, its pieces of deflate, its ZIP archive).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/render/CsvRenderer.h"
#include "app/render/SheetRows.h"
#include "app/render/SheetThread.h"
#include "app/render/workbook/Deflate.h"
#include "app/render/workbook/SpreadsheetXml.h"
#include "app/render/workbook/ZipWriter.h"
#include "platform/Parallel.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/Locale.h"
#include "platform/os/Process.h"
#include "tests/support/Zip.h"

namespace zk {
namespace {

// Each text is read with the settings of its own locale. Cents are exact integers: "7" has no
// decimals and gives 700, and "1,5" has one, which counts as tenths, so 150. Grouping may be
// absent, but where a group mark stands the groups must be complete.
TEST(ReadAmountCents, ReadsWhatThePatternPrintsInEachLocale) {
  struct Case {
    const char* locale;
    const char* text;
    // nullopt means the text is refused, which is not the same as zero: "0,00" and "-0,00" both
    // read as 0.
    std::optional<int64_t> cents;
  };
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
    // Must come before FormatSettings() is called: "1.234,56" is 123456 under pt_BR and unreadable
    // under en_US.
    SetUserLocale(c.locale);
    EXPECT_EQ(ReadAmountCents(c.text, FormatSettings()), c.cents);
  }
  // The last case leaves en_US behind; the setting outlives this test, so it is put back.
  SetUserLocale("pt_BR");
}

TEST(AppendCleanText, TrimsAndReplacesWhatIsNotUtf8) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // Each invalid byte becomes one U+FFFD (EF BF BD), so the two bytes of the overlong slash give
  // two of them. The literals are split before "c" because c is a hex digit and would otherwise be
  // taken into the \x escape.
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
    // Starts with a text in place, to show that the function appends and trims only what it is
    // given.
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
    // The renderer lives in a scope of its own, so whatever it still writes while being destroyed
    // is in the file before the file is measured. The file stays this function's to close.
    TCsvRenderer csv(out, form);
    csv.Begin(columns);
    csv.Rows(batch);
    csv.End();
  }
  std::fflush(out);
  // The position after the last write is the length of the text. The string is then cut to what
  // fread returned, so a short read shows as missing text and not as trailing NULs.
  std::string text(static_cast<size_t>(os::FilePosition(out)), '\0');
  std::rewind(out);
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
  // A date cell holds the whole day number as an integer, so the fraction of the TDateTime is
  // dropped.
  const int64_t due = static_cast<int64_t>(EncodeDate(2025, 3, 12).Value);
  batch.StartRow(TSheetRowStyle::Detail);
  // A separator, quotes and a line feed in one cell: the cell must be quoted, its quotes doubled
  // and its line feed left bare, although rows end in CRLF.
  batch.SetText(0, "Sá; \"Zé\"\nLtda");
  batch.SetValue(1, TSheetCellType::Amount, -123456);
  batch.SetValue(2, TSheetCellType::Date, due);
  batch.SetValue(3, TSheetCellType::Integer, 110);
  batch.StartRow(TSheetRowStyle::Total);
  // A text that starts like a formula: the Locale form puts an apostrophe before it, the Plain
  // form writes it unchanged.
  batch.SetText(0, "=HYPERLINK(\"x\")");
  batch.SetValue(1, TSheetCellType::Amount, 5);
  // A row with no cell set must still be written, with three separators for its four columns.
  batch.StartRow(TSheetRowStyle::Detail);  // every cell empty

  EXPECT_EQ(Csv(TCsvForm::Locale, batch, columns),
            "\xEF\xBB\xBFNome;Valor;Vencimento;Dias em atraso\r\n"
            "\"Sá; \"\"Zé\"\"\nLtda\";-1234,56;12/03/2025;110\r\n"
            "\"'=HYPERLINK(\"\"x\"\")\";0,05;;\r\n"
            ";;;\r\n");
  // The locale is still pt_BR here: the Plain form must ignore it and write a decimal point and an
  // ISO date, without the byte order mark.
  EXPECT_EQ(Csv(TCsvForm::Plain, batch, columns),
            "Nome,Valor,Vencimento,Dias em atraso\r\n"
            "\"Sá; \"\"Zé\"\"\nLtda\",-1234.56,2025-03-12,110\r\n"
            "\"=HYPERLINK(\"\"x\"\")\",0.05,,\r\n"
            ",,,\r\n");
}

// Writes down what it gets; throws at the given batch.
class TFailingSink : public TSheetSink {
 public:
  // Batches count from 0, so -1 matches none and the sink never fails.
  explicit TFailingSink(int failAt) : FFailAt(failAt) {}
  void Begin(const std::vector<TSheetColumn>& columns) override { Columns = columns.size(); }
  void Rows(const TSheetBatch& batch) override {
    // The failing batch is counted in Batches, but the throw comes before its rows are added: with
    // failAt 2 and batches of one row, RowsSeen stays at 2.
    if (Batches++ == FFailAt) throw Exception("disk full at batch " + std::to_string(FFailAt));
    RowsSeen += batch.RowCount();
    for (size_t r = 0; r < batch.RowCount(); ++r)
      Texts += std::string(batch.Text(batch.Cell(r, 0))) + ",";
  }
  void End() override { Ended = true; }
  size_t Columns = 0;
  int Batches = 0;
  size_t RowsSeen = 0;
  std::string Texts;
  bool Ended = false;

 private:
  int FFailAt;
};

// One text column holding the numbers from first to first + rows - 1, so that a lost, repeated or
// misplaced row shows in the texts.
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
    // Destroyed before the sink's fields are read below, so no other thread can still be writing
    // them.
    TSheetThread thread(sink);
    thread.Begin({{"n", TSheetCellType::Text}});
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
  // When the failure comes back depends on how far the sink has got: it may be at a later Rows or
  // only at End. So the loop goes on after a catch, End is tried as well, and the calls after the
  // raise must return quietly for the count to be 1.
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
  EXPECT_EQ(sink.RowsSeen, 2u);
  EXPECT_FALSE(sink.Ended);
}

// Holds the first batch until the test lets it go; counts the rows of every batch.
class THeldSink : public TSheetSink {
 public:
  void Begin(const std::vector<TSheetColumn>&) override {}
  void Rows(const TSheetBatch& batch) override {
    std::unique_lock<std::mutex> lock(FLock);
    if (Batches++ == 0) {
      FHolding = true;
      FChanged.notify_all();
      // Waiting releases the lock, which lets WaitUntilHolding and LetGo take it. The condition is
      // checked first, so a LetGo that came earlier is not missed.
      FChanged.wait(lock, [this] { return FLetGo; });
    }
    RowsSeen += batch.RowCount();
  }
  void End() override { Ended = true; }
  void WaitUntilHolding() {
    std::unique_lock<std::mutex> lock(FLock);
    FChanged.wait(lock, [this] { return FHolding; });
  }
  void LetGo() {
    std::lock_guard<std::mutex> lock(FLock);
    FLetGo = true;
    FChanged.notify_all();
  }
  int Batches = 0;
  size_t RowsSeen = 0;
  bool Ended = false;

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FHolding = false, FLetGo = false;
};

// A run that failed elsewhere destroys the thread with batches still queued: the sink
// finishes the batch it is writing and sees none of the queued ones, nor an End. The sink holds
// its first batch while the other three wait in the queue; it is let go once the destruction
// has begun (and a moment after, so that the stop request is made first).
TEST(SheetThread, StopsWhenDestroyedBeforeTheEnd) {
  THelperThreadsScope helpers(2);
  THeldSink sink;
  auto thread = std::make_unique<TSheetThread>(sink);
  // Without a thread of its own, the first Rows would wait inside the sink on this very thread,
  // and nobody would be left to call LetGo.
  ASSERT_TRUE(thread->Threaded());
  thread->Begin({{"n", TSheetCellType::Text}});
  for (int b = 0; b < 4; ++b)
    thread->Rows(BatchOf(b * 100, 100));
  // Otherwise the destruction could begin before the sink had taken any batch, and Batches would
  // be 0.
  sink.WaitUntilHolding();
  std::atomic<bool> destroying{false};
  // The destruction runs on a second thread because it has to wait for the held sink, which this
  // thread must let go.
  std::thread destroy([&] {
    destroying = true;
    thread.reset();
  });
  while (!destroying.load())
    std::this_thread::yield();
  // The flag is set just before reset(), so it does not prove that the stop was requested. If the
  // sink were let go too soon, it could take a second batch and the counts below would fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Must come before the join: the destroying thread cannot finish while the sink is held.
  sink.LetGo();
  destroy.join();
  EXPECT_EQ(sink.Batches, 1);
  EXPECT_EQ(sink.RowsSeen, 100u);
  EXPECT_FALSE(sink.Ended);
}

TEST(SpreadsheetXml, WritesTextAndNumbersAsTheFileHoldsThem) {
  struct Case {
    const char* name;
    std::string text;
    std::string xml;
  };
  // The workbook format writes a control character as _xHHHH_. A text that already looks like that
  // gets its first underscore escaped as _x005F_, or it would read back as "A"; _x41_ has only two
  // digits and stays. A carriage return is escaped because XML parsers turn a bare one into a line
  // feed.
  const Case texts[] = {
      {"markup", "Sá & <Zé>", "Sá &amp; &lt;Zé&gt;"},
      {"tab and line feed kept", "a\tb\nc", "a\tb\nc"},
      {"other controls escaped", std::string("a\x01\rb\x1f", 5), "a_x0001__x000D_b_x001F_"},
      {"what reads as an escape", "_x0041_ and _x41_", "_x005F_x0041_ and _x41_"},
  };
  for (const Case& c : texts) {
    SCOPED_TRACE(c.name);
    std::string out;
    xlsx::AppendText(out, c.text);
    EXPECT_EQ(out, c.xml);
  }

  struct Amount {
    int64_t cents;
    const char* value;
  };
  // Trailing zeros are dropped (-50 is -0.5, 100 is 1), and the sign must survive a whole part of
  // zero, as in -0.05. INT64_MIN has no positive counterpart in int64_t, so simply negating it
  // would overflow.
  const Amount amounts[] = {{84868, "848.68"},
                            {-50, "-0.5"},
                            {0, "0"},
                            {100, "1"},
                            {-5, "-0.05"},
                            {INT64_MIN, "-92233720368547758.08"}};
  xlsx::TRowWriter cells(2);
  for (const Amount& a : amounts) {
    SCOPED_TRACE(a.value);
    std::string out;
    cells.StartRow(out, 7);
    // Columns count from 0 and rows from 1, so column 1 of row 7 is B7.
    cells.Cents(out, 1, a.cents, xlsx::TCellStyle::Amount);
    EXPECT_EQ(out, std::string("<row r=\"7\"><c r=\"B7\" s=\"4\"><v>") + a.value + "</v></c>");
  }
  std::string out;
  cells.StartRow(out, 1);
  // The leading blank calls for xml:space="preserve", without which a reader may drop it.
  cells.Text(out, 0, " lead", xlsx::TCellStyle::Plain);
  EXPECT_EQ(out, "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> lead"
                 "</t></is></c>");

  // Column letters have no zero digit: 26 names of one letter and 676 of two cover 0 to 701, so
  // 702 is the first of three. 16383 is the last column a sheet can have.
  EXPECT_EQ(xlsx::ColumnName(0), "A");
  EXPECT_EQ(xlsx::ColumnName(25), "Z");
  EXPECT_EQ(xlsx::ColumnName(26), "AA");
  EXPECT_EQ(xlsx::ColumnName(701), "ZZ");
  EXPECT_EQ(xlsx::ColumnName(702), "AAA");
  EXPECT_EQ(xlsx::ColumnName(16383), "XFD");
}

// The bytes of a small archive: an entry added whole, and one whose long middle was compressed
// by a TDeflateWriter (with `helpers` helper threads) between two pieces made apart.
std::string ArchiveOf(const std::string& head, const std::string& body, const std::string& tail,
                      int helpers, const std::filesystem::path& file) {
  THelperThreadsScope policy(helpers);
  std::FILE* scratch = os::OpenTempFile();
  if (scratch == nullptr) throw std::runtime_error("no scratch file");
  TDeflateSum bodySum;
  {
    TDeflateWriter writer(scratch);
    // append takes only what is left when fewer than 1000 bytes remain, so the last step needs no
    // check.
    for (size_t at = 0; at < body.size(); at += 1000) {
      writer.Text().append(body, at, 1000);
      writer.Cut();
    }
    // false because the tail still follows: a deflate stream has one final block, and only the
    // tail's piece is made with true.
    bodySum = writer.Finish(false);
  }
  std::string headBytes, tailBytes;
  TDeflateSum sum = DeflatePiece(head, false, headBytes);
  // Sums are joined in the order of the text, head, body, tail, the same order in which the
  // callback below writes the bytes. A checksum of joined pieces depends on that order.
  sum.Append(bodySum);
  sum.Append(DeflatePiece(tail, true, tailBytes));

  std::FILE* out = os::OpenFile(file, "wb");
  if (out == nullptr) throw std::runtime_error("cannot write " + file.string());
  TZipWriter zip(out);
  zip.Add("small.txt", "abc");
  zip.AddDeflated("xl/big.xml", sum, [&](std::FILE* to) {
    std::fwrite(headBytes.data(), 1, headBytes.size(), to);
    // The writer left the scratch file positioned after its output, so reading has to go back to
    // the start.
    std::rewind(scratch);
    std::string bytes(static_cast<size_t>(bodySum.Compressed), '\0');
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), scratch), bytes.size());
    std::fwrite(bytes.data(), 1, bytes.size(), to);
    std::fwrite(tailBytes.data(), 1, tailBytes.size(), to);
  });
  // Writes the archive's closing directory, so it must come before the file is closed.
  zip.Finish();
  std::fclose(out);
  std::fclose(scratch);
  std::FILE* in = os::OpenFile(file, "rb");
  std::string bytes(static_cast<size_t>(std::filesystem::file_size(file)), '\0');
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), in));
  std::fclose(in);
  return bytes;
}

TEST(Workbook, PiecesCompressedApartReadBackAsOneEntryWhateverTheThreads) {
  // Several chunks' worth of text that repeats at a distance, as rows of a sheet do, so
  // that each chunk refers back into the one before.
  std::mt19937 random(7);
  // The seed is fixed and mt19937 is defined by the standard, so the text is the same at every
  // run.
  std::string body;
  while (body.size() < 3 * TDeflateWriter::kChunk + 12345) {
    body += "<row r=\"" + std::to_string(random() % 100000) + "\"><c><v>" +
            std::to_string(random() % 1000) + "</v></c></row>";
  }
  const std::string head = "<sheetData>", tail = "</sheetData>";
  const std::filesystem::path dir = os::MakeTempDirectory("zk-workbook-");
  const std::string none = ArchiveOf(head, body, tail, 0, dir / "none.zip");
  const std::string three = ArchiveOf(head, body, tail, 3, dir / "three.zip");
  // Compared with EXPECT_TRUE so that a failure does not print two whole archives. As both must be
  // equal, unpacking one of them is enough.
  EXPECT_TRUE(none == three) << "the helpers changed the bytes";
  const std::map<std::string, std::string> files = test::UnzippedFiles(dir / "three.zip");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files.at("small.txt"), "abc");
  EXPECT_TRUE(files.at("xl/big.xml") == head + body + tail);
  EXPECT_LT(none.size(), body.size() / 2) << "the chunks were not compressed";
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zk
