/*
 * Turns the command line's NAME=VALUE pairs into a checked request and plays that request on a
 * report's parameter form. ParseAssignment splits each pair, CheckAssignments validates them all
 * before any form exists, and RunParamForm opens a TParamFormSession that loads the defaults and
 * then makes one visit per value. ApplyTexts reads the parameters' values as they stand when it is
 * called, so it belongs after the visits. The report's parameter set is the state that the session
 * and ApplyTexts share.
 */
#include "app/form/ParamForm.h"

#include <map>
#include <memory>
#include <optional>

#include "app/common/AppError.h"
#include "app/common/Printable.h"
#include "app/form/RelativeDates.h"
#include "platform/DateTime.h"
#include "platform/Locale.h"
#include "platform/SysUtils.h"

namespace zk {

namespace {

// Quoted with control characters escaped, so that a message about a value stays one line and
// never carries terminal control sequences.
std::string Quoted(std::string_view text) {
  return QuotedValue(text);
}

// Blanks around the number and one leading sign are allowed. The limit of 18 digits keeps every
// accepted number within a signed 64-bit integer.
bool IsWholeNumber(std::string_view text) {
  text = TrimView(text);
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  if (text.empty() || text.size() > 18) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The first item of a codes text that is neither a whole number nor a range of two, or
// nothing when every item is one (empty items are skipped).
std::optional<std::string> BadCodeItem(std::string_view text) {
  // An empty text counts as one empty item and passes. When no ';' is left, `end` becomes the size
  // and `start` moves past it, which ends the loop.
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view item = TrimView(text.substr(start, end - start));
    if (!item.empty()) {
      // Both sides of ".." must be numbers: "5..9" and "5 .. 9" pass, while "5.." fails because
      // its right side is empty.
      const size_t dots = item.find("..");
      const bool ok = dots == std::string_view::npos ? IsWholeNumber(item)
                                                     : IsWholeNumber(item.substr(0, dots)) &&
                                                           IsWholeNumber(item.substr(dots + 2));
      if (!ok) return std::string(item);
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::string DateExpectation() {
  return "expected a date as " + FormatSettings().ShortDateFormat + ", e.g. " +
         DateToStr(EncodeDate(2025, 1, 31));
}

// Joins the choices as a sentence would: "1 (One), 2 (Two) or 3 (Three)".
std::string ChoiceList(const TzkParamDef& param) {
  std::string out;
  for (size_t i = 0; i < param.Choices.size(); ++i) {
    if (i > 0) out += i + 1 == param.Choices.size() ? " or " : ", ";
    out += param.Choices[i].first + " (" + param.Choices[i].second + ")";
  }
  return out;
}

std::string ParamList(const TLoadedDefinition& definition) {
  std::string out;
  for (const auto& p : definition.Definition.Params) {
    if (!out.empty()) out += ", ";
    out += p.Name;
  }
  return out;
}

// Judges one value by its parameter's kind and raises EParamError when it does not fit. Relative
// dates must already have been replaced by real ones, since an expression such as "hoje-30" is
// refused here.
void CheckValue(const TzkParamDef& param, const TParamRule& rule, const std::string& value) {
  const std::string prefix = "parameter " + param.Name + ": ";
  switch (rule.Kind) {
    case TParamKind::Choice: {
      for (const auto& choice : param.Choices) {
        if (choice.first == value) return;
      }
      throw EParamError(param.Name, prefix + Quoted(value) +
                                        " is not one of its values; expected " + ChoiceList(param));
    }
    case TParamKind::Codes:
      // The message quotes the first bad item instead of the whole list: "1;x;3" is reported as
      // "x".
      if (auto bad = BadCodeItem(value)) {
        throw EParamError(param.Name, prefix + Quoted(*bad) +
                                          " is not a code; expected whole numbers or ranges "
                                          "separated by \";\", e.g. 1;3;10..20");
      }
      return;
    case TParamKind::Date:
      // An empty date passes; whether a value must be there is decided by the required check of a
      // print run.
      if (!TrimView(value).empty() && !TryStrToDate(value)) {
        throw EParamError(param.Name, prefix + Quoted(value) + " is not a date; " +
                                          DateExpectation() +
                                          ", or a day relative to the run such as hoje-30 or "
                                          "fim do mes anterior");
      }
      return;
    case TParamKind::Text:
    case TParamKind::Keys:
      return;
  }
}

}  // namespace

// Later '=' signs belong to the value: "A=b=c" gives the value "b=c", and "A=" gives an empty one.
// "=2" is refused because it has no name.
TParamAssignment ParseAssignment(const std::string& text) {
  const auto eq = text.find('=');
  if (eq == std::string::npos || eq == 0) {
    throw EUsageError("-p " + text + ": expected NAME=VALUE, e.g. -p pModelo=2");
  }
  return {text.substr(0, eq), text.substr(eq + 1)};
}

TFormRequest CheckAssignments(const TLoadedDefinition& definition,
                              const std::vector<TParamAssignment>& assignments, bool forPrint,
                              const std::function<void(const std::string&)>& warn) {
  TFormRequest request;
  const TzkParamDef* tipo = definition.FindParam("pTipo");
  request.Direction = tipo != nullptr && !tipo->Default.empty() ? tipo->Default : "Sai";
  std::map<std::string, std::string, std::less<>> last;  // final value given per name
  std::optional<TDateTime> runDay;  // the day relative dates count from, once one is met
  // Taken by copy, because a relative date is overwritten below and the caller's list must keep
  // what was written.
  for (TParamAssignment a : assignments) {
    const TzkParamDef* param = definition.FindParam(a.Name);
    if (param == nullptr) {
      throw EUsageError("unknown parameter " + Quoted(a.Name) + " (given the value " +
                        Quoted(a.Value) + "); the form's parameters are " +
                        ParamList(definition));
    }
    // Dereferenced without a check: this relies on the definition holding a rule for every
    // parameter that FindParam can return.
    const TParamRule& rule = definition.Rules.find(a.Name)->second;
    // A day relative to the run becomes its date here: the form, the module and every output
    // see a real date.
    if (rule.Kind == TParamKind::Date && !TrimView(a.Value).empty() && !TryStrToDate(a.Value)) {
      // Worked out at most once per call, so that all relative dates of one command count from the
      // same day.
      if (!runDay) runDay = RunDay();
      if (const auto date = ResolveRelativeDate(a.Value, *runDay)) {
        // Stored before the value is replaced, so Expressions keeps "hoje-30" while the visit gets
        // the date. A text that resolves to nothing stays as it is and is refused by CheckValue.
        request.Expressions.push_back(a);
        a.Value = DateToStr(*date);
      }
    }
    CheckValue(*param, rule, a.Value);
    last[a.Name] = a.Value;
    // The direction is no visit: the session sets it before the form instance is made. Other
    // parameters given twice are visited twice, in order, while `last` keeps the final value for
    // the checks below.
    if (a.Name == "pTipo") {
      request.Direction = a.Value;
    } else {
      request.Visits.push_back(a);
    }
  }
  if (forPrint) {
    for (const auto& param : definition.Definition.Params) {
      const TParamRule& rule = definition.Rules.find(param.Name)->second;
      auto given = last.find(param.Name);
      // A default satisfies a required parameter, but a value given as empty replaces the default
      // and fails.
      const std::string value = given != last.end() ? given->second : param.Default;
      if (rule.Required && TrimView(value).empty()) {
        std::string example =
            rule.Kind == TParamKind::Date ? " (" + DateExpectation() + ")" : std::string();
        throw EParamError(param.Name, "parameter " + param.Name + " (" + param.Caption +
                                          ") is required: give -p " + param.Name + "=VALUE" +
                                          example);
      }
    }
    // Compares the two ends when both were given on the command line; a period of a single day
    // passes.
    auto start = last.find("pDataInicial");
    auto end = last.find("pDataFinal");
    if (start != last.end() && end != last.end()) {
      auto from = TryStrToDate(start->second);
      auto to = TryStrToDate(end->second);
      if (from && to && *to < *from) {
        throw EParamError("pDataFinal", "the period ends before it starts: pDataInicial " +
                                            start->second + " is after pDataFinal " + end->second);
      }
    }
  }
  // A parameter of the other direction is accepted (it is on the form) but has no effect.
  if (tipo != nullptr && warn) {
    for (const auto& [name, value] : last) {
      for (const auto& [other, caption] : tipo->Choices) {
        // Looks for names that end in another direction's value. The length test keeps the
        // subtraction from wrapping and demands something before the suffix.
        if (other == request.Direction || name.size() <= other.size() ||
            name.compare(name.size() - other.size(), other.size(), other) != 0) {
          continue;
        }
        // With the choices "Ent" and "Sai" and the direction "Sai", "pModeloEnt" leads to
        // "pModeloSai". The warning is given only if that parameter exists, so a name that ends in
        // "Ent" by chance stays silent.
        const std::string mine = name.substr(0, name.size() - other.size()) + request.Direction;
        if (definition.FindParam(mine) != nullptr) {
          warn("parameter " + name + " has no effect on a run of direction " + request.Direction +
               " (its parameter is " + mine + ")");
        }
      }
    }
  }
  return request;
}

TParamFormSession::TParamFormSession(TzkrwReport& report, const TLoadedDefinition& definition,
                                     const TzkrwBaseDllClass& reportClass,
                                     const std::string& direction)
    : FReport(report) {
  // The values go in before the instance is created, so that its creation and DepoisConfigurar
  // already find the defaults and the direction.
  TzkpqPowerParam& params = report.GetParams();
  for (const auto& param : definition.Definition.Params) {
    params.SetValues(param.Name, param.Name == "pTipo" ? direction : param.Default);
  }
  FForm = reportClass.Create(report);
  FForm->DepoisConfigurar(nullptr);  // no windows in this host
}

TParamFormSession::~TParamFormSession() = default;

void TParamFormSession::Visit(const TParamAssignment& visit) {
  TzkFraControle& editor = FReport.GetParams().EdFindFieldControl(visit.Name);
  TzkpqParamItem& item = editor.Item();
  FForm->DoParamEnter(&editor, item);
  // Set between entering and changing, so that DoParamChange runs with the new text in the editor.
  editor.SetAsString(visit.Value);
  FForm->DoParamChange(&editor, item);
  FForm->DoParamExit(&editor, item);
}

void RunParamForm(TzkrwReport& report, const TLoadedDefinition& definition,
                  const TzkrwBaseDllClass& reportClass, const TFormRequest& request) {
  TParamFormSession form(report, definition, reportClass, request.Direction);
  for (const auto& visit : request.Visits)
    form.Visit(visit);
}

void ApplyTexts(TzkrwReport& report, const TLoadedDefinition& definition) {
  TzkpqPowerParam& params = report.GetParams();
  const std::string date = DateToStr(report.RunTime());
  const std::string time = TimeToStr(report.RunTime());
  for (const auto& rule : definition.TextRules) {
    // Rules run in list order and a later one overwrites the same target, which is why the
    // unconditional ones must come first.
    if (!rule.WhenParam.empty() && params.GetValues(rule.WhenParam) != rule.WhenValue) continue;
    std::string text;
    for (size_t i = 0; i < rule.Text.size(); ++i) {
      if (rule.Text.compare(i, 6, "{date}") == 0) {
        text += date;
        // With the loop's ++i this skips the six characters of the placeholder. The inserted date
        // is not scanned again, and other braces are copied as they are.
        i += 5;
      } else if (rule.Text.compare(i, 6, "{time}") == 0) {
        text += time;
        i += 5;
      } else {
        text.push_back(rule.Text[i]);
      }
    }
    params.SetValues(rule.Target, text);
  }
}

}  // namespace zk
