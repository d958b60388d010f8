// A renderer behind the render thread must see exactly the calls it sees attached directly,
// in order and with every text, however the calls fall into batches; its failure must reach
// the report's thread as it was raised, and a run that ends early must not hang or leak.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/render/RenderThread.h"
#include "platform/Exception.h"

namespace zk {
namespace {

// Writes down every call it gets; throws at the given section, when asked to.
class TRecorder : public TzkReportObserver {
 public:
  explicit TRecorder(int failAtSection = -1) : FFailAt(failAtSection) {}
  void PageStarted(int page) override { Log += "start " + std::to_string(page) + "\n"; }
  void SectionPrinted(const TzkrwReport&, const TzkPrintedSection& s) override {
    if (FSections++ == FFailAt) throw Exception("renderer failed at " + std::to_string(FFailAt));
    Log += "section " + std::to_string(s.Section) + " page " + std::to_string(s.Page) + " line " +
           std::to_string(s.FirstLine) + ":";
    for (const TzkPrintedItem& item : s.Items)
      Log += " [" + std::to_string(item.Def->Line) + "|" + item.Text + "]";
    Log += "\n";
  }
  void PageEnded(int page) override { Log += "end " + std::to_string(page) + "\n"; }
  void PageEndRequested() override { Log += "page end requested\n"; }
  void Finished(int pages) override { Log += "finished " + std::to_string(pages) + "\n"; }
  std::string Log;

 private:
  int FFailAt;
  int FSections = 0;
};

class RenderThreadTest : public ::testing::Test {
 protected:
  RenderThreadTest() : FReport(FDefinition) {
    for (int i = 0; i < 3; ++i) {
      FItems[i].Line = i;
      FItems[i].Name = "I" + std::to_string(i);
    }
  }

  // A run of `pages` pages of `sections` sections each; item texts of every length up to a
  // few kilobytes, so that batches end on their size as well as on their count of calls.
  void Play(TzkReportObserver& observer, int pages, int sections) {
    TzkPrintedSection s;
    int n = 0;
    for (int page = 1; page <= pages; ++page) {
      observer.PageStarted(page);
      for (int k = 0; k < sections; ++k, ++n) {
        s.Section = 8 + n % 3;
        s.Page = page;
        s.FirstLine = k;
        s.Items.clear();
        for (int i = 0; i <= n % 3; ++i)
          s.Items.push_back({&FItems[i], std::string(static_cast<size_t>(n * 7 % 3001), 'a' + i)});
        if (n % 5 == 0) s.Items.push_back({&FItems[0], ""});
        observer.SectionPrinted(FReport, s);
        if (n % 97 == 0) observer.PageEndRequested();
      }
      observer.PageEnded(page);
    }
    observer.Finished(pages);
  }

  TzkReportDefinition FDefinition;
  TzkrwReport FReport;
  TzkItemDef FItems[3];
};

TEST_F(RenderThreadTest, TheRendererSeesTheCallsItWouldSeeDirectly) {
  const struct { int Pages, Sections; } runs[] = {{0, 0}, {1, 1}, {3, 5}, {40, 200}};
  for (const auto& run : runs) {
    SCOPED_TRACE(std::to_string(run.Pages) + " pages of " + std::to_string(run.Sections));
    TRecorder direct, threaded;
    Play(direct, run.Pages, run.Sections);
    {
      TRenderThread thread(threaded);
      Play(thread, run.Pages, run.Sections);
      EXPECT_EQ(threaded.Log, direct.Log) << "everything is rendered when Finished returns";
    }
    EXPECT_EQ(threaded.Log, direct.Log);
  }
}

TEST_F(RenderThreadTest, ARendererFailureIsRaisedOnTheReportsThread) {
  for (int failAt : {0, 500, 7999}) {
    SCOPED_TRACE(failAt);
    TRecorder failing(failAt);
    TRenderThread thread(failing);
    try {
      Play(thread, 40, 200);
      ADD_FAILURE() << "no failure raised";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "renderer failed at " + std::to_string(failAt));
    }
  }
}

TEST_F(RenderThreadTest, ARunThatStopsEarlyEndsTheThread) {
  TRecorder renderer;
  {
    TRenderThread thread(renderer);
    TzkPrintedSection s;
    s.Items.push_back({&FItems[0], std::string(300000, 'x')});  // hands a batch over
    thread.PageStarted(1);
    thread.SectionPrinted(FReport, s);
    thread.SectionPrinted(FReport, s);
  }  // destroyed without Finished, as when the run fails
  EXPECT_EQ(renderer.Log.find("finished"), std::string::npos);
}

}  // namespace
}  // namespace zk
