/*
 * Gathers what a run was made with and builds the shell command that repeats it. DescribeRun reads
 * the parameters, the module class and the command line into one TRunDescription, adding a -p
 * option wherever a value differs from its default. ShellWord quotes the words of that command,
 * while ParameterSummary and Creator later condense the stored fields into single lines.
 */
#include "app/render/RunDescription.h"

#include <memory>

#include "host/data/Connection.h"
#include "host/report/zkrwReport.h"
#include "platform/Locale.h"

#ifndef ZK_VERSION
#define ZK_VERSION "unknown"
#endif

namespace zk {

namespace {

// The module's version, from an instance made for a report of its own (the run's report is
// left as the form left it).
std::string ModuleVersion(const TzkrwBaseDllClass& reportClass) {
  // The order of these three matters: they are destroyed in reverse, so the instance goes before
  // its report and the report before its definition.
  const TzkReportDefinition empty;
  auto report = std::make_unique<TzkrwReport>(empty);
  std::unique_ptr<TzkrwBaseDll> instance = reportClass.Create(*report);
  return instance->Versao();
}

}  // namespace

std::string ShellWord(const std::string& text) {
  static constexpr std::string_view kPlain =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./:=@%+,";
  // An empty text must not be returned bare, since the shell would see no word at all; it becomes
  // a pair of quotes.
  if (!text.empty() && text.find_first_not_of(kPlain) == std::string::npos) return text;
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quotes are closed, an escaped quote is
      // added and they are opened again: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string TRunDescription::ParameterSummary() const {
  std::string out;
  for (const TRunParameter& p : Params) {
    if (p.Value.empty()) continue;
    // Tests the output and not the index, so skipped empty parameters leave no stray separator.
    if (!out.empty()) out += "; ";
    out += p.Name + "=" + p.Value;
  }
  return out;
}

std::string TRunDescription::Creator() const {
  std::string out = Program;
  if (!ModuleClass.empty()) out += ", " + ModuleClass;
  if (!ModuleVersion.empty()) out += " " + ModuleVersion;
  return out;
}

TRunDescription DescribeRun(const TzkReportDefinition& definition, const TzkpqPowerParam& params,
                            const TzkrwBaseDllClass& reportClass, TDateTime moment,
                            const TRunCommand& command) {
  TRunDescription run;
  run.Title = params.GetValues("hTitulo");
  run.Model = params.GetValues("hModelo");
  run.PeriodStart = params.GetValues("pDataInicial");
  run.PeriodEnd = params.GetValues("pDataFinal");
  run.Moment = moment;
  run.ModuleClass = reportClass.ClassName();
  run.ModuleVersion = ModuleVersion(reportClass);
  run.Program = std::string("zkhost ") + ZK_VERSION;
  run.Database = DescribeDatabase(command.Database);
  run.Locale = FormatSettings().LocaleName;

  // Takes the described database from run, not the text given in `command`, so the line shows no
  // more than the description does.
  std::string line = "zkhost print --db " + ShellWord(run.Database);
  for (const TzkParamDef& def : definition.Params) {
    TRunParameter p;
    p.Name = def.Name;
    p.Caption = def.Caption;
    p.Value = params.GetValues(def.Name);
    for (const auto& [value, caption] : def.Choices) {
      // A value that matches no choice leaves ValueCaption empty; if several match, the last one
      // counts.
      if (value == p.Value) p.ValueCaption = caption;
    }
    // An emptied parameter with a non-empty default is also written, as "name=", or the default
    // would come back. Name and value are quoted together as one word, so a value A B gives
    // 'name=A B'.
    if (p.Value != def.Default) {
      line += " -p " + ShellWord(p.Name + "=" + p.Value);
    }
    run.Params.push_back(std::move(p));
  }
  if (!command.Locale.empty()) line += " --locale " + ShellWord(command.Locale);
  if (!command.Format.empty()) line += " --format " + command.Format;
  if (command.CsvPlain) line += " --csv-plain";
  if (!command.Output.empty() && command.Output != "-") line += " -o " + ShellWord(command.Output);
  run.Command = std::move(line);
  return run;
}

}  // namespace zk
