/*
 * Stateless helpers; splitting and padding copy the text, so results outlive the caller's views.
 */
#include "host/data/zkUtils.h"

#include "platform/Decimal.h"
#include "platform/SysUtils.h"
#include "platform/Utf8.h"

namespace zk {

double RoundValor(double value, int decimals) {
  return RoundDecimal(value, decimals);
}

TzkStringArray StrToStrArray(std::string_view text, std::string_view separator) {
  TzkStringArray pieces;
  // An empty separator would match at start without advancing it, and the loop below would never
  // end.
  if (separator.empty()) {
    if (!text.empty()) pieces.emplace_back(text);
    return pieces;
  }
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) pieces.emplace_back(text.substr(start, end - start));
    // For "a;;b" split at ";", start runs 0, 2, 3, 5 and stops past size 4.
    start = end + separator.size();
  }
  return pieces;
}

std::string PreencherEsquerda(std::string_view text, size_t width, char pad) {
  const size_t length = Utf8Length(text);
  std::string result;
  // Without this test the unsigned subtraction would wrap for longer texts.
  if (length < width) result.assign(width - length, pad);
  result.append(text);
  return result;
}

}  // namespace zk
