/*
 * Supplies the do-nothing defaults that report classes override, and the root of the
 * class-reference chain through which instances are created. A class reference's Create binds a
 * new object to one report, whose parameters RepParam then reads. Constructor and destructor keep
 * a process-wide count of live instances.
 */
#include "host/report/zkrwBaseDll.h"

#include <atomic>

namespace zk {
namespace {

std::atomic<int> gLiveInstances{0};

// The class reference of TzkrwBaseDll itself: the root of every chain of ClassParent.
class TzkBaseClass final : public TzkrwBaseDllClass {
 public:
  const char* ClassName() const override { return "TzkrwBaseDll"; }
  const TzkrwBaseDllClass* ClassParent() const override { return nullptr; }
  std::unique_ptr<TzkrwBaseDll> Create(TzkrwReport& report) const override {
    return std::make_unique<TzkrwBaseDll>(report);
  }
};

}  // namespace

TzkrwBaseDll::TzkrwBaseDll(TzkrwReport& report) : FReport(&report) {
  // Relaxed order suffices: the counter publishes no other data, and the atomic add alone keeps
  // concurrent counts exact.
  gLiveInstances.fetch_add(1, std::memory_order_relaxed);
}

TzkrwBaseDll::~TzkrwBaseDll() {
  gLiveInstances.fetch_sub(1, std::memory_order_relaxed);
}

std::string TzkrwBaseDll::Versao() {
  return std::string();
}
void TzkrwBaseDll::CriarListaSectionsParaZebrar() {}
void TzkrwBaseDll::CriarListaSectionsTrocaCor() {}
TzkDMReport* TzkrwBaseDll::RepInterno() {
  return nullptr;
}
void TzkrwBaseDll::ImprimirInterno() {}
void TzkrwBaseDll::DoParamChange(TzkObject*, TzkpqParamItem&) {}
void TzkrwBaseDll::DoParamEnter(TzkObject*, TzkpqParamItem&) {}
void TzkrwBaseDll::DoParamExit(TzkObject*, TzkpqParamItem&) {}
void TzkrwBaseDll::DoZebradoBeforeSection(TzkObject*, int) {}
void TzkrwBaseDll::DepoisConfigurar(TzkWinControl*) {}
void TzkrwBaseDll::AntesConfigurar(TzkWinControl*) {}

std::string TzkrwBaseDll::RepParam(std::string_view name) const {
  return FReport->GetParams().GetValues(name);
}

int TzkrwBaseDll::LiveInstances() {
  return gLiveInstances.load(std::memory_order_relaxed);
}

TzkrwBaseDllClass::~TzkrwBaseDllClass() = default;

// Climbs through ClassParent comparing addresses, so a class inherits from itself and must have
// one single reference object. A TzkClassOf reference tested against Base() answers true on the
// second step.
bool TzkrwBaseDllClass::InheritsFrom(const TzkrwBaseDllClass& other) const {
  for (const TzkrwBaseDllClass* cls = this; cls != nullptr; cls = cls->ClassParent()) {
    if (cls == &other) return true;
  }
  return false;
}

const TzkrwBaseDllClass& TzkrwBaseDllClass::Base() {
  static const TzkBaseClass base;
  return base;
}

}  // namespace zk
