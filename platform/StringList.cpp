/*
 * Keeps texts in order and finds one by scanning or, past 16 texts, through a hash that Add
 * maintains.
 */
#include "platform/StringList.h"

namespace zk {

TStringList::TStringList() = default;
TStringList::~TStringList() = default;

int TStringList::Add(std::string text) {
  const int index = Count();
  if (FItems.size() >= kSearchedInPlace) {
    // The 17th text builds the hash from the first 16; try_emplace leaves an existing entry alone,
    // so a repeated text keeps its first position.
    if (FFirst.empty()) {
      for (size_t i = 0; i < FItems.size(); ++i)
        FFirst.try_emplace(FItems[i], static_cast<int>(i));
    }
    FFirst.try_emplace(text, index);
  }
  FItems.push_back(std::move(text));
  return index;
}

int TStringList::IndexOf(std::string_view text) const {
  if (FItems.size() <= kSearchedInPlace) {
    for (size_t i = 0; i < FItems.size(); ++i)
      if (FItems[i] == text) return static_cast<int>(i);
    return -1;
  }
  auto it = FFirst.find(std::string(text));
  return it == FFirst.end() ? -1 : it->second;
}

void TStringList::Clear() {
  FItems.clear();
  if (!FFirst.empty()) FFirst.clear();
}

}  // namespace zk
