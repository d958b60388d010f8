/*
 * Checks a company filter item by item against a user's own list and returns the filter to run
 * with. Items are parsed left to right into inclusive ranges, and the first malformed item or
 * foreign code ends the check with an exception. A filter that names nothing becomes the user's
 * whole list.
 */
#include "app/serve/CompanyScope.h"

#include <algorithm>
#include <cstdint>

namespace zk {

namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool Code(std::string_view text, int64_t& out) {
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // At most 18 digits are accepted, so the value stays below 10^18 and cannot overflow int64_t. A
  // sign alone leaves nothing here and fails.
  if (text.empty() || text.size() > 18) return false;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  out = negative ? -value : value;
  return true;
}

}  // namespace

std::string BoundCompanyFilter(const TUser& user, const std::string& filter) {
  if (user.AllCompanies) return filter;
  // The binary search requires user.Companies to be sorted in ascending order; unsorted, it could
  // miss codes that are the user's.
  const auto mine = [&](int64_t code) {
    return std::binary_search(user.Companies.begin(), user.Companies.end(), code);
  };
  const auto refuse = [&](const std::string& code) {
    throw ECompanyRefused(code, "company " + code + " is not among yours (" + CompaniesText(user) +
                                    ")");
  };
  bool any = false;
  size_t start = 0;
  const std::string_view text(filter);
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view item = Trim(text.substr(start, end - start));
    start = end + 1;
    if (item.empty()) continue;
    any = true;
    // For "10..20" the dots are at 2, so the ends are read from "10" and from offset 4, "20".
    const size_t dots = item.find("..");
    int64_t from = 0;
    int64_t to = 0;
    if (dots == std::string_view::npos ? !Code(item, from)
                                       : !Code(item.substr(0, dots), from) ||
                                             !Code(item.substr(dots + 2), to)) {
      throw EUsageError("parameter " + std::string(kCompanyParam) + ": \"" + std::string(item) +
                        "\" is not a code; expected whole numbers or ranges separated by \";\", "
                        "e.g. 1;3;10..20");
    }
    if (dots == std::string_view::npos) to = from;
    // A reversed range such as "20..10" is checked as 10..20.
    if (to < from) std::swap(from, to);
    // Walk the range while its codes are the user's; the user's list is finite, so the walk
    // ends at the first code that is not.
    for (int64_t code = from;; ++code) {
      // With companies 1 and 3, the filter "1;2..3" passes 1 and is refused at 2.
      if (!mine(code)) refuse(std::to_string(code));
      if (code == to) break;
    }
  }
  return any ? filter : CompaniesText(user);
}

}  // namespace zk
