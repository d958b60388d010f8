#include "host/report/zkpqPowerParam.h"

#include "platform/Exception.h"
#include "platform/SysUtils.h"

namespace zk {
namespace {

// Parameter names are short texts of at most this many bytes.
constexpr size_t kMaxNameBytes = 128;

}  // namespace

TzkpqParamItem::TzkpqParamItem(std::string name, std::string value)
    : FName(std::move(name)), FValue(std::move(value)) {
  if (FName.size() > kMaxNameBytes) {
    throw Exception("O nome de parâmetro '" + FName + "' passa de 128 caracteres.");
  }
}

TzkpqParamItem::~TzkpqParamItem() = default;

TzkFraControle::TzkFraControle(TzkpqParamItem& item) : FItem(&item) {}

TzkFraControle::~TzkFraControle() = default;

int TzkFraControle::GetAsInteger() const {
  return StrToIntDef(FItem->Value(), 0);
}

// Goes through the virtual setter, so an editor that watches its writes sees this one too.
void TzkFraControle::SetAsInteger(int value) {
  SetAsString(IntToStr(value));
}

std::string TzkFraControle::GetAsString() const {
  return FItem->Value();
}

void TzkFraControle::SetAsString(const std::string& value) {
  FItem->SetValue(value);
}

TzkpqPowerParam::TzkpqPowerParam() = default;

TzkpqPowerParam::~TzkpqPowerParam() = default;

TzkpqParamItem& TzkpqPowerParam::Add(const std::string& name, const std::string& value) {
  if (TzkpqParamItem* existing = Find(name)) {
    existing->SetValue(value);
    return *existing;
  }
  auto item = std::make_unique<TzkpqParamItem>(name, value);
  auto editor = std::make_unique<TzkFraControle>(*item);
  FItems.reserve(FItems.size() + 1);  // so that nothing throws once the editor is indexed
  // The editors' map doubles as the index by name: every parameter has its editor from the
  // moment it exists, bound to that parameter's one value.
  FEditors.emplace(name, std::move(editor));
  FItems.push_back(std::move(item));
  return *FItems.back();
}

bool TzkpqPowerParam::Has(std::string_view name) const {
  return FEditors.find(name) != FEditors.end();
}

TzkpqParamItem* TzkpqPowerParam::Lookup(std::string_view name) const {
  TFound& found = FFound[(reinterpret_cast<uintptr_t>(name.data()) >> 2) % FFound.size()];
  if (found.Data == name.data() && found.Item != nullptr && found.Item->Name() == name)
    return found.Item;
  auto it = FEditors.find(name);
  if (it == FEditors.end()) return nullptr;
  found = TFound{name.data(), &it->second->Item()};
  return found.Item;
}

TzkpqParamItem* TzkpqPowerParam::Find(std::string_view name) { return Lookup(name); }

const TzkpqParamItem* TzkpqPowerParam::Find(std::string_view name) const { return Lookup(name); }

std::string TzkpqPowerParam::GetValues(std::string_view name) const {
  const TzkpqParamItem* item = Lookup(name);
  return item == nullptr ? std::string() : item->Value();
}

void TzkpqPowerParam::SetValues(std::string_view name, const std::string& value) {
  if (TzkpqParamItem* item = Find(name)) {
    item->SetValue(value);
  } else {
    Add(std::string(name), value);
  }
}

TzkFraControle& TzkpqPowerParam::EdFindFieldControl(std::string_view name) {
  auto it = FEditors.find(name);
  if (it == FEditors.end()) {
    throw Exception("Parâmetro '" + std::string(name) + "' não existe no formulário.");
  }
  return *it->second;
}

}  // namespace zk
