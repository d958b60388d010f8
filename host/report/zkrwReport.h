#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/data/zkClientDataSet.h"
#include "host/report/zkObject.h"
#include "host/report/zkReportDefinition.h"
#include "host/report/zkpqPowerParam.h"
#include "platform/DateTime.h"
#include "platform/Export.h"

namespace zk {

enum class TzkTipoMensagem : int { tmInformacao = 0, tmAviso = 1, tmErro = 2, tmConfirmacao = 3 };

// A numbered section of the report. A disabled section prints nothing and raises no event.
class ZK_API TzkSection : public TzkObject {
 public:
  explicit TzkSection(const TzkSectionDef& def);
  ~TzkSection() override;
  const TzkSectionDef& Def() const { return *FDef; }
  bool Enabled = true;

 private:
  friend class TzkrwReport;
  const TzkSectionDef* FDef;
  // By item: the parameter a parameter item shows, once found (parameters are never removed,
  // so the pointer stays valid for the report's life).
  std::vector<const TzkpqParamItem*> FParamOf;
};

// A named label; its items show only while it is Active.
class ZK_API TzkLabel : public TzkObject {
 public:
  explicit TzkLabel(std::string name, bool active);
  ~TzkLabel() override;
  const std::string& Name() const { return FName; }
  bool Active;

 private:
  std::string FName;
};

// One item of a printed section, resolved to its text when the section printed.
struct TzkPrintedItem {
  const TzkItemDef* Def = nullptr;  // owned by the definition; valid while the report lives
  std::string Text;                 // empty for PageCount (the renderer knows the count)
};

// What observers receive for each printed section.
struct TzkPrintedSection {
  int Section = 0;
  int Page = 0;
  int FirstLine = 0;  // line of the page where the section starts, from 0
  std::vector<TzkPrintedItem> Items;
};

// Watches what the report prints: renderers and the trace writer. The framework itself knows
// no output format. Every callback runs inside the printing call that caused it.
class TzkrwReport;

class ZK_API TzkReportObserver {
 public:
  virtual ~TzkReportObserver();
  virtual void PageStarted(int /*page*/) {}
  virtual void SectionPrinted(const TzkrwReport& /*report*/, const TzkPrintedSection& /*s*/) {}
  virtual void PageEnded(int /*page*/) {}
  // The module asked for the page to end (SetCSLIsPageEnd(true)).
  virtual void PageEndRequested() {}
  virtual void Progress(int /*done*/, int /*total*/) {}
  virtual void Message(TzkTipoMensagem /*kind*/, const std::string& /*text*/) {}
  // The run ended: the last page is closed.
  virtual void Finished(int /*pageCount*/) {}
};

// The report object, also serving as the query form (its parameter collection).
//
// Pages: at most Definition().Page.Lines lines each. Before the first section of every page
// the framework prints section 1 itself and raises OnAfterSection for it, so the handler can
// print heading sections on the same page. A section that does not fit in what is left of the
// page starts a new one. SetCSLIsPageEnd(true) makes the next section start a new page;
// CSLIsPageEnd reads true from then until that page starts, and also while the current page
// has no room for another line. OnAfterSection is raised after every printed section,
// including those the handler prints itself.
//
// The page heading is section 1 together with what the handler prints for it; it never starts
// a page of its own. A page that holds nothing but its heading is never ended: a page end
// asked for then is already met (the next section is the first below the heading), and a
// section taller than the room left prints there anyway, so a section taller than a whole page
// prints alone on its page. A definition without section 1, or section 1 disabled, gives pages
// without a heading and no event for it. A page of 0 lines or fewer has no length limit.
class ZK_API TzkrwReport : public TzkObject {
 public:
  using TSectionEvent = std::function<void(TzkObject* sender, int section)>;

  // The definition must outlive the report. Parameters, labels and sections are made from it.
  explicit TzkrwReport(const TzkReportDefinition& definition);
  ~TzkrwReport() override;

  const TzkReportDefinition& Definition() const { return *FDefinition; }
  TzkpqPowerParam& GetParams() { return FParams; }
  const TzkpqPowerParam& GetParams() const { return FParams; }

  // Section n; Exception "Seção N não existe no relatório." for a number the definition lacks.
  TzkSection& GetSections(int number);
  // Label by name; Exception naming it when unknown.
  TzkLabel& LabelByName(std::string_view name);
  const std::vector<std::unique_ptr<TzkLabel>>& Labels() const { return FLabels; }

  // Prints section n at once with the current parameter values (see the class comment).
  void RepPrintSection(int number);
  const TSectionEvent& OnAfterSection() const { return FOnAfterSection; }
  void SetOnAfterSection(TSectionEvent handler) { FOnAfterSection = std::move(handler); }

  void MsgMensagem(TzkTipoMensagem kind, const std::string& text);
  void CSLShowProgress(int done, int total);
  bool CSLIsPageEnd() const;
  void SetCSLIsPageEnd(bool value);

  // The main dataset (the bills), filled by the host before the run reads it. When the host
  // fills it while the run starts (SetMainDataSetFill), the first call waits for the fill.
  TzkClientDataSet& MainDataSet() {
    if (FMainDataSetFill) CompleteMainDataSet();
    return *FMainDataSet;
  }
  // Host side: `complete` ends a fill of the main dataset that runs meanwhile, and may raise
  // the fill's error; the first MainDataSet or RepPrintSection calls it (once), and so does
  // CompleteMainDataSet. An empty function removes one that has not run.
  void SetMainDataSetFill(std::function<void()> complete) { FMainDataSetFill = std::move(complete); }
  void CompleteMainDataSet();

  // Host side: observers (borrowed), the run's date and time, closing the last page.
  void AddObserver(TzkReportObserver& observer);
  void RemoveObserver(TzkReportObserver& observer);
  void SetRunTime(TDateTime when) { FRunTime = when; }
  TDateTime RunTime() const { return FRunTime; }
  // Ends the last page (if any) and tells the observers; returns the page count.
  int Finish();
  int PageCount() const { return FPage; }

 private:
  void StartPage();
  void EndPage();
  // Writes the text of item `index` of `section` into `out`, reusing its capacity.
  void ResolveItem(TzkSection& section, size_t index, std::string& out) const;
  // Calls fn(observer) for each observer, over a copy of the list: an observer may add or
  // remove observers while it is told.
  template <class Fn>
  void Notify(Fn&& fn);

  const TzkReportDefinition* FDefinition;
  TzkpqPowerParam FParams;
  std::map<int, std::unique_ptr<TzkSection>> FSections;
  std::vector<std::unique_ptr<TzkLabel>> FLabels;
  std::unique_ptr<TzkClientDataSet> FMainDataSet;
  std::function<void()> FMainDataSetFill;
  std::vector<TzkReportObserver*> FObservers;
  TSectionEvent FOnAfterSection;
  TDateTime FRunTime;
  int FPage = 0;          // pages started so far
  int FLine = 0;          // next free line of the current page
  bool FPageOpen = false;
  bool FPageEndAsked = false;
  bool FPrintingHeader = false;
  bool FPageHasBody = false;  // a section other than the page heading printed on this page
  // The section being told to the observers; reused from section to section (nothing prints
  // while observers read it: they see the report as const).
  TzkPrintedSection FPrinted;
};

}  // namespace zk
