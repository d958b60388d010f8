/*
 * Prepares a saved report's parameters for an unattended run. ResolveForDay turns relative dates
 * into fixed ones for a given day, and BoundToCompanies holds the company parameter to what the
 * report's owner may read. Both work on copies, so the parameters of the saved report stay as they
 * were.
 */
#include "app/schedule/ScheduledRun.h"

#include <sstream>
#include <utility>

#include "app/common/AppError.h"
#include "app/form/RelativeDates.h"
#include "platform/SysUtils.h"

namespace zk {
namespace {

using TRanges = std::vector<std::pair<long long, long long>>;

// "1,3-5" into its ranges. Raises EUsageError for a piece that is no code or range.
TRanges Ranges(const std::string& text, const std::string& what) {
  TRanges out;
  std::stringstream in(text);
  for (std::string piece; std::getline(in, piece, ',');) {
    const size_t a = piece.find_first_not_of(' ');
    if (a == std::string::npos) continue;
    piece = piece.substr(a, piece.find_last_not_of(' ') - a + 1);
    // The search starts at 1 so that a leading minus is read as a sign: "-5" is one code, while
    // "3-5" splits at its dash.
    const size_t dash = piece.find('-', 1);
    try {
      size_t used = 0;
      const long long first = std::stoll(piece.substr(0, dash), &used);
      // stoll stops at the first character that is no digit, so "12x" would pass as 12. The throw
      // joins stoll's own exceptions in the catch below, which gives them one message.
      if (used != piece.substr(0, dash).size()) throw 0;
      long long last = first;
      if (dash != std::string::npos) {
        const std::string rest = piece.substr(dash + 1);
        last = std::stoll(rest, &used);
        if (used != rest.size()) throw 0;
      }
      out.emplace_back(std::min(first, last), std::max(first, last));
    } catch (...) {
      throw EUsageError(what + ": \"" + piece + "\" is no company code or range");
    }
  }
  return out;
}

// True when `allowed` covers the range without a gap, though several pieces may share it. For 1-10
// against 1-4 and 5-10, code goes from 1 to 5, and the second piece reaches the end.
bool Inside(const std::pair<long long, long long>& range, const TRanges& allowed) {
  for (long long code = range.first; code <= range.second;) {
    bool found = false;
    for (const auto& [a, b] : allowed) {
      if (code >= a && code <= b) {
        if (b == range.second || b >= range.second) return true;
        code = b + 1;
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

}  // namespace

std::vector<TParamAssignment> ResolveForDay(const std::vector<TParamAssignment>& params,
                                            TDateTime day) {
  std::vector<TParamAssignment> out = params;
  for (auto& p : out) {
    // A fixed date is kept. Text that is neither a fixed nor a relative date also stays unchanged.
    if (TryStrToDate(p.Value)) continue;
    if (const auto date = ResolveRelativeDate(p.Value, day)) p.Value = DateToStr(*date);
  }
  return out;
}

std::vector<TParamAssignment> BoundToCompanies(
    std::vector<TParamAssignment> params, const std::optional<std::vector<std::string>>& companies) {
  // No list at all means no limit, while an empty list is refused below.
  if (!companies) return params;
  std::string list;
  for (const auto& c : *companies) list += (list.empty() ? "" : ",") + c;
  if (list.empty()) throw EUsageError("the report's owner may read no company");
  const TRanges allowed = Ranges(list, "the owner's companies");
  bool given = false;
  for (auto& p : params) {
    if (p.Name != "pCodigoEmpresa") continue;
    if (p.Value.find_first_not_of(' ') == std::string::npos) {
      p.Value = list;
      given = true;
      continue;
    }
    for (const auto& range : Ranges(p.Value, "pCodigoEmpresa")) {
      // A range that is only partly allowed is refused, not narrowed, so the run fails with a
      // message instead of leaving companies out.
      if (!Inside(range, allowed)) {
        const std::string code = range.first == range.second
                                     ? std::to_string(range.first)
                                     : std::to_string(range.first) + "-" + std::to_string(range.second);
        throw EUsageError("pCodigoEmpresa: company " + code +
                          " is not one of the report owner's companies (" + list + ")");
      }
    }
    given = true;
  }
  // A report without the parameter gets the owner's whole list, as a blank value does above.
  if (!given) params.push_back({"pCodigoEmpresa", list});
  return params;
}

}  // namespace zk
