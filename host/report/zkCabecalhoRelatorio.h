#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/report/zkObject.h"
#include "host/report/zkrwReport.h"
#include "platform/Export.h"
#include "platform/Variant.h"

namespace zk {

// The report-header object: the company, establishments and period block printed under the
// page header.
//
// Constructor arguments, in order (the report classes pass report, false x5, [16, 16], 17,
// 1, 1, the establishment codes text, "", false):
//   report                the report object it prints on;
//   showAddress, showDocument, showPhone, showLogo, landscape
//                         optional header parts (false: not printed);
//   companySections       variant array of the section numbers printed for the company
//                         block, in order (repeated numbers print once);
//   periodSection         the section printed after them (establishments and period);
//   firstPage, copies     numbering of the first page and copies (1, 1);
//   establishments        the establishment codes text the user chose ("" for all);
//   subtitle              an extra line under the title ("" for none);
//   everyPage             false: the same block on every page is printed by the caller.
// Executar(company) looks the company up (EMPRESA, and its establishments in ESTAB) once per
// code and keeps it; ImpressaoCabecalho sets the header parameters "hEmpresa", "hEstab" and
// "hPeriodo" and prints the sections.
class ZK_API TzkCabecalhoRelatorio : public TzkObject {
 public:
  TzkCabecalhoRelatorio(TzkrwReport& report, bool showAddress, bool showDocument, bool showPhone,
                        bool showLogo, bool landscape, const Variant& companySections,
                        int periodSection, int firstPage, int copies,
                        std::string establishments, std::string subtitle, bool everyPage);
  ~TzkCabecalhoRelatorio() override;

  void Executar(int company);
  void ImpressaoCabecalho();

 private:
  struct Company {
    std::string Name;
    std::string Establishments;
  };
  TzkrwReport* FReport;
  std::vector<int> FCompanySections;
  int FPeriodSection;
  std::string FEstablishments;
  std::string FSubtitle;
  int FCompany = 0;
  std::map<int, Company> FCompanies;
};

}  // namespace zk
