#pragma once

// What a rendered file says about the run that made it: every parameter of the form with its
// caption and the value used, the period, the moment, the module's class and version, the
// database (as zkhost describes it: a password never shows) and the zkhost print command that
// makes the same report. The spreadsheet shows it on a sheet of its own; the PDF and the
// workbook carry its summary in their document information.

#include <string>
#include <vector>

#include "host/report/zkReportDefinition.h"
#include "host/report/zkpqPowerParam.h"
#include "host/report/zkrwBaseDll.h"
#include "platform/DateTime.h"

namespace zk {

struct TRunParameter {
  std::string Name;
  std::string Caption;
  std::string Value;         // as the form held it when the report ran
  std::string ValueCaption;  // what a choice means ("Analítico" for pModelo 1), or empty
};

struct TRunDescription {
  std::string Title;  // "Conferência de Duplicatas a Receber"
  std::string Model;  // "Modelo analítico"
  std::vector<TRunParameter> Params;
  std::string PeriodStart, PeriodEnd;  // the texts of pDataInicial and pDataFinal
  TDateTime Moment;                    // the run's emission date and time
  std::string ModuleClass, ModuleVersion;
  std::string Program;   // "zkhost 1.1.3"
  std::string Database;  // described, never with a password
  std::string Locale;    // "pt_BR"
  std::string Command;   // the equivalent zkhost print command, one line

  // "pTipo=Sai; pModelo=1; ..." with every parameter that has a value.
  std::string ParameterSummary() const;
  // "zkhost 1.1.3, TzkFisORConferenciaDuplic [versao: 1.1.3.0]".
  std::string Creator() const;
};

// What the command line of the run said, beyond the form's values.
struct TRunCommand {
  std::string Database;  // as given; only its description is kept
  std::string Format;  // the word of --format; "" for the default format (FormatOptionWord)
  std::string Output;  // "" or "-": standard output
  std::string Locale;  // "" when not given
  bool CsvPlain = false;
};

// Describes a run from its definition and the parameters as the form left them. The command
// gives -p for every parameter whose value differs from the definition's default, in the
// form's order: the form, filled in that order, gives the same values again. Words are quoted
// for a POSIX shell where they need it.
TRunDescription DescribeRun(const TzkReportDefinition& definition, const TzkpqPowerParam& params,
                            const TzkrwBaseDllClass& reportClass, TDateTime moment,
                            const TRunCommand& command);

// `text` as one word of a POSIX shell command: as it stands when it holds only characters that
// need no quoting, otherwise in single quotes.
std::string ShellWord(const std::string& text);

}  // namespace zk
