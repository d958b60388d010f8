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
//                         optional header parts (false: not printed); this host's database
//                         holds none of them, so they are accepted and never printed;
//   companySections       variant array of the section numbers printed for the company
//                         block, in order (repeated numbers print once): [16, 16] prints 16;
//   periodSection         the section printed after them (establishments and period): 17;
//   firstPage, copies     numbering of the first page and copies (1, 1); pages are numbered
//                         by the report object, so they are accepted and not used;
//   establishments        the establishment codes text the user chose ("" for all); trimmed;
//   subtitle              an extra line under the title ("" for none), in "hSubtitulo";
//   everyPage             false: the same block on every page is printed by the caller (the
//                         report class prints it from the after-section event of section 1).
// Executar(company) looks the company up once per code and keeps it: its name from EMPRESA
// and the "code - name" list of its chosen establishments from ESTAB ("Todos" when the
// establishments text is blank; the text itself when none of the codes is found); a text
// that is no list of codes raises EFilterError. The database is the default connection.
// ImpressaoCabecalho sets the header parameters "hEmpresa" (code - name of the company of
// the last Executar; empty before any), "hEstab", "hPeriodo" ("pDataInicial" a "pDataFinal")
// and "hSubtitulo", then prints the company sections and the period section.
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
