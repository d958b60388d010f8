#include "platform/StringList.h"

namespace zk {

TStringList::TStringList() = default;
TStringList::~TStringList() = default;

int TStringList::Add(std::string text) {
  int index = Count();
  FFirst.try_emplace(text, index);
  FItems.push_back(std::move(text));
  return index;
}

int TStringList::IndexOf(std::string_view text) const {
  auto it = FFirst.find(std::string(text));
  return it == FFirst.end() ? -1 : it->second;
}

void TStringList::Clear() {
  FItems.clear();
  FFirst.clear();
}

}  // namespace zk
