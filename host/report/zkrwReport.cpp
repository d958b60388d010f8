#include "host/report/zkrwReport.h"

#include <algorithm>
#include <ctime>

#include "platform/Exception.h"
#include "platform/SysUtils.h"

namespace zk {
namespace {

// The local date and time of the moment.
TDateTime Now() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  TDateTime date = EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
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

TzkSection::TzkSection(const TzkSectionDef& def) : FDef(&def) {}
TzkSection::~TzkSection() = default;

TzkLabel::TzkLabel(std::string name, bool active) : Active(active), FName(std::move(name)) {}
TzkLabel::~TzkLabel() = default;

TzkReportObserver::~TzkReportObserver() = default;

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
  for (TzkReportObserver* observer : std::vector(FObservers))
    observer->Message(kind, text);
}

void TzkrwReport::CSLShowProgress(int done, int total) {
  for (TzkReportObserver* observer : std::vector(FObservers))
    observer->Progress(done, total);
}

bool TzkrwReport::CSLIsPageEnd() const {
  if (FPageEndAsked) return true;
  const int pageLines = FDefinition->Page.Lines;
  return FPageOpen && pageLines > 0 && FLine >= pageLines;
}

void TzkrwReport::SetCSLIsPageEnd(bool value) {
  FPageEndAsked = value;
  if (value) {
    for (TzkReportObserver* observer : std::vector(FObservers))
      observer->PageEndRequested();
  }
}

void TzkrwReport::StartPage() {
  ++FPage;
  FLine = 0;
  FPageOpen = true;
  FPageEndAsked = false;
  FPageHasBody = false;
  for (TzkReportObserver* observer : std::vector(FObservers))
    observer->PageStarted(FPage);
  if (FSections.count(1) != 0) {
    FlagGuard heading(FPrintingHeader, true);
    RepPrintSection(1);
  }
}

void TzkrwReport::EndPage() {
  FPageOpen = false;
  for (TzkReportObserver* observer : std::vector(FObservers))
    observer->PageEnded(FPage);
}

int TzkrwReport::Finish() {
  if (FPageOpen) EndPage();
  FPageEndAsked = false;
  for (TzkReportObserver* observer : std::vector(FObservers))
    observer->Finished(FPage);
  return FPage;
}

void TzkrwReport::RepPrintSection(int number) {
  TzkSection& section = GetSections(number);
  if (!section.Enabled) return;
  const int lines = std::max(section.Def().Lines, 0);

  if (!FPrintingHeader) {
    const int pageLines = FDefinition->Page.Lines;
    const bool noRoom = pageLines > 0 && FLine + lines > pageLines;
    if (!FPageOpen) {
      StartPage();
      // Section 1 asked for on a fresh page is the heading the page has just printed.
      if (number == 1) return;
    } else if (FPageHasBody && (FPageEndAsked || noRoom)) {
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

  TzkPrintedSection printed;
  printed.Section = number;
  printed.Page = FPage;
  printed.FirstLine = FLine;
  printed.Items.reserve(section.Def().Items.size());
  for (const TzkItemDef& item : section.Def().Items) {
    printed.Items.push_back(TzkPrintedItem{&item, ResolveItem(item)});
  }
  FLine += lines;
  for (TzkReportObserver* observer : std::vector(FObservers)) {
    observer->SectionPrinted(*this, printed);
  }

  // A copy: the handler may replace or clear the event while it runs.
  if (TSectionEvent handler = FOnAfterSection) handler(this, number);
}

std::string TzkrwReport::ResolveItem(const TzkItemDef& item) const {
  switch (item.Kind) {
    case TzkItemKind::Text:
      return item.Text;
    case TzkItemKind::Param: {
      std::string text;
      if (const TzkpqParamItem* param = FParams.Find(item.Name)) {
        text.reserve(item.Text.size() + param->Value().size());
        text += item.Text;
        text += param->Value();
      } else {
        text = item.Text;
      }
      return text;
    }
    case TzkItemKind::Field: {
      if (!FMainDataSet->Active()) return item.Text;
      TField* field = FMainDataSet->FindField(item.Name);
      return field == nullptr ? item.Text : item.Text + field->AsString();
    }
    case TzkItemKind::Label:
      for (const auto& label : FLabels) {
        if (label->Name() == item.Name) return label->Active ? item.Text : std::string();
      }
      return std::string();
    case TzkItemKind::PageNumber:
      return IntToStr(FPage);
    case TzkItemKind::PageCount:
      return std::string();
    case TzkItemKind::Date:
      return DateToStr(FRunTime);
    case TzkItemKind::Time:
      return TimeToStr(FRunTime);
  }
  return std::string();
}

}  // namespace zk
