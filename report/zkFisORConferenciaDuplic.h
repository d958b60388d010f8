#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/data/zkClientDataSet.h"
#include "host/data/ahead/KeyedLookup.h"
#include "host/report/zkCabecalhoRelatorio.h"
#include "host/report/zkrwBaseDll.h"

namespace zk {

// The check list of trade bills and their installments, printed in one of three models:
// 1 analytical, 2 synthetic, 3 super-synthetic. One instance serves one print run (made by
// Imprimir) or one parameter form. Its operations are defined across report/ (run sequence,
// form), report/data/ (queries, installment loading, document lookup) and report/print/ (the
// printouts).
class TzkFisORConferenciaDuplic : public TzkrwBaseDll {
 public:
  using TzkrwBaseDll::TzkrwBaseDll;

  // Virtual operations, in slot order after the inherited ones.
  std::string Versao() override;
  // The whole print run: reads the parameters into the fields, prepares the report object and
  // runs the printout of FModelo (none for a model other than 1 to 3). Raises Exception before
  // touching the report when "pTipo" is not letters and digits only. Whether the printout
  // returns or raises, FCabecalho is freed, OnAfterSection emptied, sections 2 and 3 enabled
  // and curNota released; an exception then passes on unchanged.
  void ImprimirInterno() override;
  void DoParamChange(TzkObject* sender, TzkpqParamItem& param) override;
  void DoParamEnter(TzkObject* sender, TzkpqParamItem& param) override;
  void DoParamExit(TzkObject* sender, TzkpqParamItem& param) override;
  void DepoisConfigurar(TzkWinControl* parent) override;

  // The handler hooked into the report's after-section event during a run: after section 1,
  // the report header, then section 12 (model 1), 20 (model 3) or 14, then section 13; after
  // any other section nothing. Does nothing without FCabecalho.
  void DoAfterSection(TzkObject* sender, int32_t section);

  // The normalised bill-number list of the form's editor, or the empty text.
  std::string CarregarFiltroDuplicata();

  // Data gathering (report/data/).
  void PegarParcela();
  void CarregarAnalitico();
  void MontarFiltro(std::string& _AFiltro);
  void CarregarSintetico();
  void CarregarSuperSintetico();
  std::string PegarDadosNota(const std::string& _AEmpresa, const std::string& _AChaveLcto);
  // Before a walk over the bills that looks up their fiscal documents: asks the host for the
  // lookup keyed by each bill's company and fiscal entry (FNotas), so that the host may be
  // ahead of the walk (which may skip bills). Leaves the bills dataset on its first row.
  void PrepararNotas();

  // Printouts (report/print/).
  void ImprimirAnalitico();
  void ImprimirSintetico();
  void ImprimirSuperSintetico();

 protected:
  void OrdenarParcelas();
  void OrdenarDuplicatas();

 public:
  // Fields, in declaration order. A new instance starts with every field zero, false, empty or
  // null. Public so that the tests of each concern can see the run's state.
  int32_t FModelo = 0;
  int32_t FOrdenar = 0;
  std::string FTipo;
  bool FFilialUnica = false;
  bool FListarSaldoZero = false;
  std::unique_ptr<TzkClientDataSet> curValorDup;
  std::unique_ptr<TzkClientDataSet> curParcela;
  std::unique_ptr<TzkClientDataSet> curNota;
  std::unique_ptr<TzkCabecalhoRelatorio> FCabecalho;
  // The fiscal document lookup of the current walk (PrepararNotas); released with curParcela.
  std::unique_ptr<TzkKeyedLookup> FNotas;
};

}  // namespace zk
