#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/Export.h"

namespace zk {

// A list of texts in the order added. IndexOf compares exactly (byte for byte) and answers in
// O(1) on average: the list keeps a hash of its texts.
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
  std::vector<std::string> FItems;
  std::unordered_map<std::string, int> FFirst;
};

}  // namespace zk
