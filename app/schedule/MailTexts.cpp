/*
 * Looks up an e-mail text by key in a fixed table of two languages and fills its marks with the
 * arguments, reading the locale anew on each call.
 */
#include "app/schedule/MailTexts.h"

#include "platform/Locale.h"

namespace zk {
namespace {

struct TMailEntry {
  std::string_view Key;
  std::string_view Portuguese;
  std::string_view English;
};

// clang-format off
constexpr TMailEntry kMailEntries[] = {
  {"subject", "{0}: {1}", "{0}: {1}"},
  {"period", "{0} a {1}", "{0} to {1}"},
  {"period.line", "Período: {0}", "Period: {0}"},
  {"attached", "Anexo: {0}", "Attached: {0}"},
  {"due", "Agendado para {0}", "Scheduled for {0}"},
  {"late", " (enviado com atraso: o servidor estava parado nesse horário)", " (sent late: the server was down at that time)"},
  {"manual", " (executado agora)", " (run now)"},
  {"empty", "Nenhuma duplicata atende aos parâmetros: o relatório está vazio.", "No bill matches the parameters: the report is empty."},
};
// clang-format on

void Replace(std::string& text, std::string_view mark, const std::string& value) {
  // Fills the first occurrence only. A text without the mark stays as it is, so entries that have
  // just {0} ignore the second argument.
  const size_t at = text.find(mark);
  if (at != std::string::npos) text.replace(at, mark.size(), value);
}

}  // namespace

std::string MailText(std::string_view key, const std::string& a, const std::string& b) {
  // rfind from position 0 can match only at the start: "en_US" gives English, "pt_BR" Portuguese.
  const bool english = FormatSettings().LocaleName.rfind("en", 0) == 0;
  for (const TMailEntry& e : kMailEntries) {
    if (e.Key != key) continue;
    std::string text(english ? e.English : e.Portuguese);
    Replace(text, "{0}", a);
    Replace(text, "{1}", b);
    return text;
  }
  return std::string(key);
}

}  // namespace zk
