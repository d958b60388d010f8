/*
 * Runs the page flow of a report: printing a section opens or breaks pages as needed, resolves its
 * items to text, advances the line position and hands the result to the observers. Starting a page
 * prints section 1 as its heading through the same routine, with a flag that switches the page
 * logic off. These steps share the open page, current line and page-end request; Finish comes
 * last, closing the page and passing on the page count.
 */
#include "host/report/zkrwReport.h"

#include <algorithm>
#include <ctime>

#include "platform/os/Process.h"
#include "platform/Exception.h"
#include "platform/SysUtils.h"

namespace zk {
namespace {

// The local date and time of the moment.
TDateTime Now() {
  const std::time_t t = std::time(nullptr);
  const std::tm local = os::LocalTime(t);
  TDateTime date = EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  // Seconds are capped at 59, so a leap second at 23:59:60 cannot yield 86400/86400 = 1.0 and slip
  // into the next day. 18:00:00 gives 64800/86400 = 0.75.
  const int seconds = local.tm_hour * 3600 + local.tm_min * 60 + std::min(local.tm_sec, 59);
  return TDateTime{date.Value + seconds / 86400.0};
}

// Restores a flag when the scope ends, also by an exception.
class FlagGuard {
 public:
  FlagGuard(bool& flag, bool value) : FFlag(flag), FSaved(flag) { FFlag = value; }
  ~FlagGuard() { FFlag = FSaved; }
  FlagGuard(const FlagGuard&) = delete;
  FlagGuard& operator=(const FlagGuard&) = delete;

 private:
  bool& FFlag;
  bool FSaved;
};

}  // namespace

// Calls fn on a snapshot of the observer list, so a callback may add or remove observers without
// invalidating the loop. One removed during the round is still called and must outlive it; one
// added waits for the next. Up to eight are copied on the stack, sparing a heap allocation per
// event.
template <class Fn>
void TzkrwReport::Notify(Fn&& fn) {
  constexpr size_t kInline = 8;
  TzkReportObserver* inlineCopy[kInline];
  std::vector<TzkReportObserver*> heapCopy;
  TzkReportObserver* const* copy = inlineCopy;
  const size_t count = FObservers.size();
  if (count <= kInline) {
    std::copy(FObservers.begin(), FObservers.end(), inlineCopy);
  } else {
    heapCopy = FObservers;
    copy = heapCopy.data();
  }
  for (size_t i = 0; i < count; ++i) fn(*copy[i]);
}

TzkSection::TzkSection(const TzkSectionDef& def) : FDef(&def) {}
TzkSection::~TzkSection() = default;

TzkLabel::TzkLabel(std::string name, bool active) : Active(active), FName(std::move(name)) {}
TzkLabel::~TzkLabel() = default;

TzkReportObserver::~TzkReportObserver() = default;

// The report and its sections keep pointers into the definition, which must therefore outlive
// them. A parameter name listed twice ends with the last default, since Add resets an existing
// one.
TzkrwReport::TzkrwReport(const TzkReportDefinition& definition)
    : FDefinition(&definition),
      FMainDataSet(std::make_unique<TzkClientDataSet>()),
      FRunTime(Now()) {
  for (const TzkParamDef& param : definition.Params)
    FParams.Add(param.Name, param.Default);
  for (const TzkLabelDef& label : definition.Labels) {
    FLabels.push_back(std::make_unique<TzkLabel>(label.Name, label.Active));
  }
  for (const auto& [number, section] : definition.Sections) {
    FSections.emplace(number, std::make_unique<TzkSection>(section));
  }
}

TzkrwReport::~TzkrwReport() = default;

TzkSection& TzkrwReport::GetSections(int number) {
  auto it = FSections.find(number);
  if (it == FSections.end()) {
    throw Exception("Seção " + IntToStr(number) + " não existe no relatório.");
  }
  return *it->second;
}

TzkLabel& TzkrwReport::LabelByName(std::string_view name) {
  for (const auto& label : FLabels) {
    if (label->Name() == name) return *label;
  }
  throw Exception("Etiqueta '" + std::string(name) + "' não existe no relatório.");
}

void TzkrwReport::AddObserver(TzkReportObserver& observer) {
  if (std::find(FObservers.begin(), FObservers.end(), &observer) == FObservers.end()) {
    FObservers.push_back(&observer);
  }
}

void TzkrwReport::RemoveObserver(TzkReportObserver& observer) {
  FObservers.erase(std::remove(FObservers.begin(), FObservers.end(), &observer), FObservers.end());
}

void TzkrwReport::MsgMensagem(TzkTipoMensagem kind, const std::string& text) {
  Notify([&](TzkReportObserver& observer) { observer.Message(kind, text); });
}

void TzkrwReport::CSLShowProgress(int done, int total) {
  Notify([&](TzkReportObserver& observer) { observer.Progress(done, total); });
}

bool TzkrwReport::CSLIsPageEnd() const {
  if (FPageEndAsked) return true;
  const int pageLines = FDefinition->Page.Lines;
  // With 66 lines per page, the page is full once FLine reaches 66; a page length of 0 or less
  // never fills.
  return FPageOpen && pageLines > 0 && FLine >= pageLines;
}

void TzkrwReport::SetCSLIsPageEnd(bool value) {
  FPageEndAsked = value;
  if (value) {
    Notify([](TzkReportObserver& observer) { observer.PageEndRequested(); });
  }
}

void TzkrwReport::StartPage() {
  ++FPage;
  FLine = 0;
  FPageOpen = true;
  FPageEndAsked = false;
  FPageHasBody = false;
  Notify([&](TzkReportObserver& observer) { observer.PageStarted(FPage); });
  if (FSections.count(1) != 0) {
    // Section 1, and any section its after-section handler prints, goes straight onto this page;
    // without the flag, RepPrintSection could start another page from inside this one.
    FlagGuard heading(FPrintingHeader, true);
    RepPrintSection(1);
  }
}

void TzkrwReport::EndPage() {
  FPageOpen = false;
  Notify([&](TzkReportObserver& observer) { observer.PageEnded(FPage); });
}

int TzkrwReport::Finish() {
  if (FPageOpen) EndPage();
  FPageEndAsked = false;
  Notify([&](TzkReportObserver& observer) { observer.Finished(FPage); });
  return FPage;
}

void TzkrwReport::CompleteMainDataSet() {
  // Taken out and cleared before it runs, so printing from inside the fill does not start it
  // again.
  std::function<void()> complete = std::move(FMainDataSetFill);
  FMainDataSetFill = nullptr;
  if (complete) complete();
}

void TzkrwReport::RepPrintSection(int number) {
  if (FMainDataSetFill) CompleteMainDataSet();  // items may show the bills' fields
  TzkSection& section = GetSections(number);
  if (!section.Enabled) return;
  const int lines = std::max(section.Def().Lines, 0);

  if (!FPrintingHeader) {
    const int pageLines = FDefinition->Page.Lines;
    // With 66 lines per page and FLine at 60, six more lines fit (66) but seven do not (67).
    const bool noRoom = pageLines > 0 && FLine + lines > pageLines;
    if (!FPageOpen) {
      StartPage();
      // Section 1 asked for on a fresh page is the heading the page has just printed.
      if (number == 1) return;
    } else if (FPageHasBody && (FPageEndAsked || noRoom)) {
      // Only a page with body content is broken: a section too tall for the room under a heading
      // prints anyway, rather than leaving a page with nothing but its heading.
      EndPage();
      StartPage();
      if (number == 1) return;
    }
    // The page holds only its heading, or no end was asked for: a page end asked for so far
    // (also from inside the heading's event) is met by this section, the first below it.
    FPageEndAsked = false;
    // The heading's handler may have disabled the section.
    if (!section.Enabled) return;
    FPageHasBody = true;
  }

  // One buffer serves successive sections, so observers can rely on its contents only during
  // SectionPrinted; the next section overwrites them.
  TzkPrintedSection& printed = FPrinted;
  printed.Section = number;
  printed.Page = FPage;
  printed.FirstLine = FLine;
  const std::vector<TzkItemDef>& items = section.Def().Items;
  // Items keep their texts' capacity from one section to the next.
  if (printed.Items.size() > items.size()) printed.Items.resize(items.size());
  while (printed.Items.size() < items.size()) printed.Items.emplace_back();
  for (size_t i = 0; i < items.size(); ++i) {
    printed.Items[i].Def = &items[i];
    ResolveItem(section, i, printed.Items[i].Text);
  }
  // Advanced before the handler runs, so a section printed from there on the same page lands below
  // this one; FirstLine keeps this section's own start.
  FLine += lines;
  Notify([&](TzkReportObserver& observer) { observer.SectionPrinted(*this, printed); });

  // A copy: the handler may replace or clear the event while it runs.
  if (TSectionEvent handler = FOnAfterSection) handler(this, number);
}

void TzkrwReport::ResolveItem(TzkSection& section, size_t index, std::string& out) const {
  const TzkItemDef& item = section.Def().Items[index];
  switch (item.Kind) {
    case TzkItemKind::Text:
      out = item.Text;
      return;
    case TzkItemKind::Param: {
      if (section.FParamOf.size() != section.Def().Items.size())
        section.FParamOf.assign(section.Def().Items.size(), nullptr);
      // Caches the parameter, not its text: the pointer stays valid because parameters are never
      // removed, and reading Value() at each print picks up later changes.
      const TzkpqParamItem*& param = section.FParamOf[index];
      // Not found yet: looked up again, since the parameter may be added later.
      if (param == nullptr) param = FParams.Find(item.Name);
      // The item's text, then the value; most items have no text of their own.
      if (param != nullptr && item.Text.empty()) {
        out.assign(param->Value());
        return;
      }
      out = item.Text;
      if (param != nullptr) out += param->Value();
      return;
    }
    case TzkItemKind::Field: {
      TField* field = FMainDataSet->Active() ? FMainDataSet->FindField(item.Name) : nullptr;
      if (field != nullptr && item.Text.empty()) {
        out = field->AsString();
        return;
      }
      out = item.Text;
      if (field != nullptr) out += field->AsString();
      return;
    }
    case TzkItemKind::Label:
      for (const auto& label : FLabels) {
        if (label->Name() == item.Name) {
          if (label->Active) {
            out = item.Text;
          } else {
            out.clear();
          }
          return;
        }
      }
      out.clear();
      return;
    case TzkItemKind::PageNumber:
      out = IntToStr(FPage);
      return;
    case TzkItemKind::PageCount:
      // The total is unknown while pages are still printing, so the text stays empty here;
      // Finished gives observers the count.
      out.clear();
      return;
    case TzkItemKind::Date:
      // FRunTime is taken once, in the constructor, so pages agree on date and time even when the
      // run passes midnight.
      out = DateToStr(FRunTime);
      return;
    case TzkItemKind::Time:
      out = TimeToStr(FRunTime);
      return;
  }
  out.clear();
}

}  // namespace zk
