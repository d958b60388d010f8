#pragma once

// The companies a signed-in person may see bound every run they start: the company filter
// of a run (pCodigoEmpresa, codes and ranges "1;3;10..20") is checked against theirs on the
// server, whatever the page sent.

#include <string>

#include "app/common/AppError.h"
#include "app/serve/UsersFile.h"

namespace zk {

inline constexpr const char* kCompanyParam = "pCodigoEmpresa";

// A filter that names a company outside the user's; Code() is the first such code (or the
// range, when it is not made of codes).
class ECompanyRefused : public Exception {
 public:
  ECompanyRefused(std::string code, const std::string& message)
      : Exception(message), FCode(std::move(code)) {}
  const std::string& Code() const { return FCode; }

 private:
  std::string FCode;
};

// The filter a run of `user` uses in place of `filter`: for a user of every company,
// `filter` itself; for another, their companies when `filter` is empty (or only separators),
// else `filter` itself when every code it names, ranges included, is theirs. Raises
// ECompanyRefused naming the first code that is not, and EUsageError for a filter that is no
// codes text (as the form would).
std::string BoundCompanyFilter(const TUser& user, const std::string& filter);

}  // namespace zk
