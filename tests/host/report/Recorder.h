#pragma once

#include <string>
#include <vector>

#include "host/report/zkrwReport.h"
#include "platform/SysUtils.h"

namespace zk::testing {

// Observes a report and writes what happens as one short line per event, so that a test can
// compare the whole sequence at once:
//   "+p2"        page 2 started          "-p2"       page 2 ended
//   "s5@2:4"     section 5 printed on page 2 from line 4
//   "a5"         OnAfterSection raised for section 5 (written by the tests' handler)
//   "end?"       a page end was asked for
//   "progress 3/7", "msg 0 text", "finished 2"
class Recorder : public TzkReportObserver {
 public:
  void PageStarted(int page) override { Log.push_back("+p" + IntToStr(page)); }
  void PageEnded(int page) override { Log.push_back("-p" + IntToStr(page)); }
  void SectionPrinted(const TzkrwReport&, const TzkPrintedSection& s) override {
    Log.push_back("s" + IntToStr(s.Section) + "@" + IntToStr(s.Page) + ":" + IntToStr(s.FirstLine));
    Printed.push_back(s);
  }
  void PageEndRequested() override { Log.push_back("end?"); }
  void Progress(int done, int total) override {
    Log.push_back("progress " + IntToStr(done) + "/" + IntToStr(total));
  }
  void Message(TzkTipoMensagem kind, const std::string& text) override {
    Log.push_back("msg " + IntToStr(static_cast<int>(kind)) + " " + text);
  }
  void Finished(int pageCount) override { Log.push_back("finished " + IntToStr(pageCount)); }

  // The texts of the last printing of `section`, item by item; empty when it never printed.
  std::vector<std::string> TextsOf(int section) const {
    for (auto it = Printed.rbegin(); it != Printed.rend(); ++it) {
      if (it->Section != section) continue;
      std::vector<std::string> texts;
      for (const TzkPrintedItem& item : it->Items)
        texts.push_back(item.Text);
      return texts;
    }
    return {};
  }

  std::vector<std::string> Log;
  std::vector<TzkPrintedSection> Printed;
};

inline TzkItemDef Item(TzkItemKind kind, std::string name, std::string text = "") {
  TzkItemDef item;
  item.Kind = kind;
  item.Name = std::move(name);
  item.Text = std::move(text);
  return item;
}

inline TzkSectionDef Section(int number, int lines, std::vector<TzkItemDef> items = {}) {
  TzkSectionDef def;
  def.Number = number;
  def.Lines = lines;
  def.Items = std::move(items);
  return def;
}

}  // namespace zk::testing
