#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/Export.h"

namespace zk {

// A list of texts in the order added. IndexOf compares exactly (byte for byte) and answers in
// O(1) on average: a list of more than a few texts keeps a hash of them (a short one is
// searched in place, which costs less than hashing, and Clear costs nothing to rebuild).
class ZK_API TStringList {
 public:
  TStringList();
  ~TStringList();

  // Appends the text; returns its position.
  int Add(std::string text);
  // Position of the first text equal to `text`, or -1.
  int IndexOf(std::string_view text) const;
  void Clear();
  int Count() const { return static_cast<int>(FItems.size()); }
  // REQUIRES 0 <= index < Count().
  const std::string& operator[](int index) const { return FItems[static_cast<size_t>(index)]; }

 private:
  // Texts up to which the list is searched in place; from there on, FFirst indexes them all.
  static constexpr size_t kSearchedInPlace = 16;
  std::vector<std::string> FItems;
  std::unordered_map<std::string, int> FFirst;  // the first position of each text
};

}  // namespace zk
