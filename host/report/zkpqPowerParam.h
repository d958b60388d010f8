#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/report/zkObject.h"
#include "platform/Export.h"

namespace zk {

class TzkpqPowerParam;

// One parameter of the report: its name (at most 128 bytes) and its value text.
class ZK_API TzkpqParamItem : public TzkObject {
 public:
  TzkpqParamItem(std::string name, std::string value);
  ~TzkpqParamItem() override;
  const std::string& Name() const { return FName; }
  const std::string& Value() const { return FValue; }
  // Keeps the value text's storage when the new text fits in it.
  void SetValue(std::string_view value) { FValue.assign(value); }

 private:
  std::string FName;
  std::string FValue;
};

// The editor of one parameter on the form. It reads and writes the very value that
// GetValues/SetValues read and write.
class ZK_API TzkFraControle : public TzkObject {
 public:
  explicit TzkFraControle(TzkpqParamItem& item);
  ~TzkFraControle() override;
  TzkpqParamItem& Item() const { return *FItem; }
  // The value as an integer; 0 when the text is no integer.
  int GetAsInteger() const;
  void SetAsInteger(int value);
  std::string GetAsString() const;
  // The control's setter: replaces the value text.
  virtual void SetAsString(const std::string& value);

 private:
  TzkpqParamItem* FItem;
};

// The report's one parameter collection.
class ZK_API TzkpqPowerParam : public TzkObject {
 public:
  TzkpqPowerParam();
  ~TzkpqPowerParam() override;

  // Adds a parameter (or resets the value of an existing one). Names longer than 128 bytes
  // raise Exception.
  TzkpqParamItem& Add(const std::string& name, const std::string& value);
  bool Has(std::string_view name) const;
  TzkpqParamItem* Find(std::string_view name);
  const TzkpqParamItem* Find(std::string_view name) const;
  // Names compared exactly (case-sensitive). The value text; the empty text for an unknown name.
  std::string GetValues(std::string_view name) const;
  // Replaces the value (adding the parameter when unknown).
  void SetValues(std::string_view name, const std::string& value);
  // The editor of `name`; Exception "Parâmetro 'X' não existe no formulário." when the report
  // has no such parameter. The reference lives as long as the collection.
  TzkFraControle& EdFindFieldControl(std::string_view name);
  // Parameters in the order added.
  const std::vector<std::unique_ptr<TzkpqParamItem>>& Items() const { return FItems; }

 private:
  std::vector<std::unique_ptr<TzkpqParamItem>> FItems;
  // Looked up by name for every parameter a printed line sets or shows: hashed, and found
  // with a string_view without making a string.
  struct TNameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  std::unordered_map<std::string, std::unique_ptr<TzkFraControle>, TNameHash, std::equal_to<>>
      FEditors;
  // A name given again from the same text (a literal of the module's) finds its parameter
  // without hashing: entries keyed by where the name's text lives, checked against the name
  // itself. Parameters are never removed, so an entry stays valid.
  struct TFound {
    const char* Data = nullptr;
    TzkpqParamItem* Item = nullptr;
  };
  mutable std::array<TFound, 64> FFound{};
  TzkpqParamItem* Lookup(std::string_view name) const;
};

}  // namespace zk
