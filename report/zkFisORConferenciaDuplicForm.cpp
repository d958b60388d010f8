/*
 * Keeps the parameter form consistent while it is edited. One rule bars the super-synthetic model
 * from being ordered by bills; the other rewrites the typed bill numbers as a quoted, padded list
 * when their editor is left. The name of that editor ends in FTipo, so DepoisConfigurar has to run
 * before the exit handler can recognise it.
 */
#include <string>

#include "host/data/zkUtils.h"
#include "host/report/zkpqPowerParam.h"
#include "host/report/zkrwReport.h"
#include "platform/SysUtils.h"
#include "report/zkFisORConferenciaDuplic.h"

namespace zk {
namespace {

// Width to which each bill number of the list is padded, as the bill numbers are stored.
constexpr size_t kLarguraNumeroDuplicata = 25;

std::string SemAspas(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    if (c != '\'') result += c;
  }
  return result;
}

// Inner quotes are doubled as in an SQL literal: a'b becomes 'a''b'.
std::string QuotedStr(const std::string& text) {
  std::string result = "'";
  for (char c : text) {
    result += c;
    if (c == '\'') result += '\'';
  }
  return result + "'";
}

// Reads the values now in the editors, so the answer follows a change at once, whichever of the
// two parameters was edited.
bool ModeloSuperSinteticoPorDuplicatas(TzkpqPowerParam& params) {
  return params.EdFindFieldControl("pModelo").GetAsInteger() == 3 &&
         params.EdFindFieldControl("oStep_1").GetAsInteger() == 1;
}

}  // namespace

void TzkFisORConferenciaDuplic::DepoisConfigurar(TzkWinControl* /*parent*/) {
  FTipo = Report().GetParams().GetValues("pTipo");
}

void TzkFisORConferenciaDuplic::DoParamChange(TzkObject* /*sender*/, TzkpqParamItem& param) {
  TzkpqPowerParam& params = Report().GetParams();
  if (param.Name() == "pModelo" && ModeloSuperSinteticoPorDuplicatas(params)) {
    // Changing the model resets the order silently; only choosing the barred order itself brings
    // the message below.
    params.EdFindFieldControl("oStep_1").SetAsInteger(0);
  }
  if (param.Name() == "oStep_1" && ModeloSuperSinteticoPorDuplicatas(params)) {
    // Reset before the message is shown. If setting the value raises this event again, the check
    // finds 0 and no second message follows.
    params.EdFindFieldControl("oStep_1").SetAsInteger(0);
    Report().MsgMensagem(TzkTipoMensagem::tmInformacao,
                         "O modelo super sintético não pode ser ordenado por Duplicatas!");
  }
}

void TzkFisORConferenciaDuplic::DoParamEnter(TzkObject* /*sender*/, TzkpqParamItem& /*param*/) {}

void TzkFisORConferenciaDuplic::DoParamExit(TzkObject* /*sender*/, TzkpqParamItem& param) {
  const std::string nome = "pNumeroDuplicata" + FTipo;
  if (param.Name() != nome) return;
  TzkFraControle& editor = Report().GetParams().EdFindFieldControl(nome);
  const std::string lista = CarregarFiltroDuplicata();
  editor.SetAsString(lista);
}

std::string TzkFisORConferenciaDuplic::CarregarFiltroDuplicata() {
  TzkFraControle& editor = Report().GetParams().EdFindFieldControl("pNumeroDuplicata" + FTipo);
  // A blank editor gives the empty text rather than a quoted number made of spaces only.
  if (Trim(editor.GetAsString()).empty()) return "";

  const TzkStringArray pecas = StrToStrArray(Trim(editor.GetAsString()), ";");
  // Quotes are dropped before padding, so the list of a list is the list itself.
  std::string lista;
  for (const std::string& peca : pecas) {
    if (!lista.empty()) lista += ';';
    // "12;13" becomes two quoted texts of 25 characters joined by ";". When the editor is left
    // again, the quotes are removed and the padded numbers already have their full width, so
    // nothing changes.
    lista += QuotedStr(PreencherEsquerda(SemAspas(peca), kLarguraNumeroDuplicata, ' '));
  }
  return lista;
}

}  // namespace zk
