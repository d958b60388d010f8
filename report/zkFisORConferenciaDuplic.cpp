/*
 * Carries out one print run: parameters are read into fields, the report is set up, and the
 * printout of the chosen model takes over. Page headings are not printed by the run itself but by
 * the after-section handler, which answers section 1 with the header and the headings of the
 * model. The set-up is undone by a guard object, so it has to exist before the first change to the
 * report and after the checks that may refuse the run.
 */
#include "report/zkFisORConferenciaDuplic.h"

#include <string_view>

#include "host/data/zkSQL.h"
#include "host/report/zkrwReport.h"
#include "platform/Exception.h"
#include "platform/SysUtils.h"
#include "platform/Variant.h"

namespace zk {
namespace {

// The direction is appended to table and column names, so only a plain identifier is safe.
bool IsPlainDirection(std::string_view tipo) {
  // The loop below would accept an empty text, so it is refused here.
  if (tipo.empty()) return false;
  for (char c : tipo) {
    // Explicit ASCII ranges keep the result independent of the locale: "Sai" passes, while "Saí",
    // "Sai " and "Sai_1" fail.
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit) return false;
  }
  return true;
}

// Restores the report object when the run ends, by return or by exception: the header object
// freed, the after-section event emptied, sections 2 and 3 enabled, the document lookup
// released. Holds the sections found at the start so that restoring cannot fail.
class TRestauraRelatorio {
 public:
  TRestauraRelatorio(TzkFisORConferenciaDuplic& owner, TzkSection& section2, TzkSection& section3)
      : FOwner(owner), FSection2(section2), FSection3(section3) {}
  TRestauraRelatorio(const TRestauraRelatorio&) = delete;
  TRestauraRelatorio& operator=(const TRestauraRelatorio&) = delete;
  ~TRestauraRelatorio() {
    // From here on DoAfterSection returns at once, because it tests FCabecalho.
    FOwner.FCabecalho.reset();
    FOwner.Report().SetOnAfterSection(nullptr);
    FSection2.Enabled = true;
    FSection3.Enabled = true;
    FOwner.FNotas.reset();
    DestruirSQL(FOwner.curNota);
  }

 private:
  TzkFisORConferenciaDuplic& FOwner;
  TzkSection& FSection2;
  TzkSection& FSection3;
};

}  // namespace

std::string TzkFisORConferenciaDuplic::Versao() {
  return "[versao: 1.1.3.0]";
}

void TzkFisORConferenciaDuplic::ImprimirInterno() {
  TzkrwReport& report = Report();
  TzkpqPowerParam& params = report.GetParams();

  curNota.reset();
  // A text that is no number counts as model 1, but a number such as 7 is kept and reaches the
  // default case, which prints nothing.
  FModelo = StrToIntDef(params.GetValues("pModelo"), 1);
  FTipo = params.GetValues("pTipo");
  if (!IsPlainDirection(FTipo)) {
    throw Exception("Direção inválida em \"pTipo\": \"" + FTipo +
                    "\" (use letras e dígitos, como \"Ent\" ou \"Sai\")");
  }
  // "3" means a single establishment; an empty text or "0" gives false, and sections 2 and 3 then
  // stay enabled.
  FFilialUnica = StrToIntDef(RepParam("pCodigoEstab"), 0) != 0;
  FListarSaldoZero = StrToIntDef(RepParam("pListarSaldoZero"), 0) == 1;
  FOrdenar = StrToIntDef(params.GetValues("oStep_1"), 0);

  TzkSection& section2 = report.GetSections(2);
  TzkSection& section3 = report.GetSections(3);
  // Made once both sections are found and before either is changed, so an exception from the
  // header object or from a printout also restores them.
  TRestauraRelatorio restaura(*this, section2, section3);
  section2.Enabled = !FFilialUnica;
  section3.Enabled = !FFilialUnica;

  FCabecalho = std::make_unique<TzkCabecalhoRelatorio>(report, false, false, false, false, false,
                                                       VarArrayOf({16, 16}), 17, 1, 1,
                                                       Trim(RepParam("pCodigoEstab")), "", false);
  report.SetOnAfterSection(
      [this](TzkObject* sender, int section) { DoAfterSection(sender, section); });

  switch (FModelo) {
    case 1:
      ImprimirAnalitico();
      break;
    case 2:
      ImprimirSintetico();
      break;
    case 3:
      ImprimirSuperSintetico();
      break;
    default:
      break;
  }
}

void TzkFisORConferenciaDuplic::DoAfterSection(TzkObject* /*sender*/, int32_t section) {
  // The sections printed below are not section 1, so an event they raise in turn ends here instead
  // of repeating the headings.
  if (section != 1 || !FCabecalho) return;
  FCabecalho->ImpressaoCabecalho();
  const int heading = FModelo == 1 ? 12 : FModelo == 3 ? 20 : 14;
  Report().RepPrintSection(heading);
  Report().RepPrintSection(13);
}

}  // namespace zk
