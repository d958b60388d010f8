#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "host/data/zkClientDataSet.h"
#include "host/report/zkObject.h"
#include "host/report/zkpqPowerParam.h"
#include "host/report/zkrwReport.h"
#include "platform/Export.h"

namespace zk {

class TzkDMReport;   // the report's data module; unused by this host
class TzkWinControl; // a window control of the form; the host passes null (no windows)
class TzkrwBaseDllClass;

// Base class of the report classes that modules register. One instance serves one print run
// (or one parameter form); it keeps the report object it was created for.
//
// Virtual operations in slot order. The report classes override Versao, ImprimirInterno,
// DoParamChange, DoParamEnter, DoParamExit and DepoisConfigurar; the defaults here do nothing
// (Versao answers the empty text).
class ZK_API TzkrwBaseDll : public TzkObject {
 public:
  explicit TzkrwBaseDll(TzkrwReport& report);
  ~TzkrwBaseDll() override;

  virtual std::string Versao();
  virtual void CriarListaSectionsParaZebrar();  // sections printed zebra-striped: none
  virtual void CriarListaSectionsTrocaCor();     // sections that switch colour: none
  virtual TzkDMReport* RepInterno();             // no data module: null
  virtual void ImprimirInterno();
  virtual void DoParamChange(TzkObject* sender, TzkpqParamItem& param);
  virtual void DoParamEnter(TzkObject* sender, TzkpqParamItem& param);
  virtual void DoParamExit(TzkObject* sender, TzkpqParamItem& param);
  virtual void DoZebradoBeforeSection(TzkObject* sender, int section);  // no striping: nothing
  virtual void DepoisConfigurar(TzkWinControl* parent);
  virtual void AntesConfigurar(TzkWinControl* parent);  // nothing to prepare

  TzkrwReport& Report() const { return *FReport; }
  // The value text of a report parameter (the empty text when unknown).
  std::string RepParam(std::string_view name) const;
  // The report's main dataset (the bills), filled by the host.
  TzkClientDataSet& MainDataSet() const { return FReport->MainDataSet(); }

  // Instances alive in this process (tests check that runs free theirs).
  static int LiveInstances();

 private:
  TzkrwReport* FReport;
};

// A class reference: what ClassDll hands out. It names the class, constructs instances through
// the class's virtual constructor, and tells whether the class inherits from another.
class ZK_API TzkrwBaseDllClass {
 public:
  virtual ~TzkrwBaseDllClass();
  virtual const char* ClassName() const = 0;
  // The class reference of the parent class, or null for TzkrwBaseDll itself.
  virtual const TzkrwBaseDllClass* ClassParent() const = 0;
  // The virtual constructor Create(report).
  virtual std::unique_ptr<TzkrwBaseDll> Create(TzkrwReport& report) const = 0;
  bool InheritsFrom(const TzkrwBaseDllClass& other) const;

  // The class reference of TzkrwBaseDll.
  static const TzkrwBaseDllClass& Base();
};

// The class reference of T (derived from TzkrwBaseDll), parent given by P's reference.
// Use: `const TzkrwBaseDllClass& cls = TzkClassOf<TMyReport>::Instance("TMyReport");`
template <class T>
class TzkClassOf final : public TzkrwBaseDllClass {
 public:
  static const TzkClassOf& Instance(const char* name) {
    static const TzkClassOf instance(name);
    return instance;
  }
  const char* ClassName() const override { return FName; }
  const TzkrwBaseDllClass* ClassParent() const override { return &TzkrwBaseDllClass::Base(); }
  std::unique_ptr<TzkrwBaseDll> Create(TzkrwReport& report) const override {
    return std::make_unique<T>(report);
  }

 private:
  explicit TzkClassOf(const char* name) : FName(name) {}
  const char* FName;
};

}  // namespace zk
