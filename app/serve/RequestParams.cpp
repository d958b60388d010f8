/*
 * Converts between query strings and ordered lists of name and value pairs, and enforces the
 * limits on both. ParseQueryParams splits first and decodes afterwards, so an escaped '&' or '='
 * stays part of its name or value. QueryString encodes in a way that ParseQueryParams reads back
 * unchanged.
 */
#include "app/serve/RequestParams.h"

#include "app/common/AppError.h"

namespace zk {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      // The bound makes sure both digits exist: in "%20" the second one is at i + 2 = 2, below the
      // size 3, and the result is 2 * 16 + 0 = 32, a blank. A cut-off "%2" gives -1 and is
      // refused.
      const int high = i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
      const int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
      if (high < 0 || low < 0) {
        throw EUsageError("the request's parameters hold a malformed escape (%" +
                          std::string(text.substr(i + 1, 2)) + ")");
      }
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

void CheckSize(const std::string& text, const char* what) {
  if (text.size() > kMaxParamBytes) {
    throw EUsageError(std::string("a parameter's ") + what + " is longer than " +
                      std::to_string(kMaxParamBytes) + " bytes");
  }
}

}  // namespace

void CheckRequestParams(const std::vector<TParamAssignment>& params) {
  if (params.size() > kMaxRequestParams) {
    throw EUsageError("too many parameters (" + std::to_string(params.size()) + "; at most " +
                      std::to_string(kMaxRequestParams) + ")");
  }
  for (const TParamAssignment& p : params) {
    CheckSize(p.Name, "name");
    CheckSize(p.Value, "value");
    if (p.Name.empty()) throw EUsageError("a parameter without a name (expected NAME=VALUE)");
  }
}

std::vector<TParamAssignment> ParseQueryParams(std::string_view query) {
  std::vector<TParamAssignment> out;
  size_t start = 0;
  // The last piece ends at query.size(), which puts start one past it and ends the loop: for
  // "a=1", end is 3 and start becomes 4.
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    // Checked before decoding, so the work stops at the first piece over the limit. Empty pieces
    // were skipped above and do not count.
    if (out.size() == kMaxRequestParams) {
      throw EUsageError("too many parameters (at most " + std::to_string(kMaxRequestParams) + ")");
    }
    // Only the first '=' separates: "a=b=c" gives the name "a" and the value "b=c".
    const size_t eq = piece.find('=');
    if (eq == std::string_view::npos || eq == 0) {
      throw EUsageError(Decode(piece).substr(0, 100) + ": expected NAME=VALUE, e.g. pModelo=2");
    }
    out.push_back({Decode(piece.substr(0, eq)), Decode(piece.substr(eq + 1))});
    // The limit applies to the decoded bytes, so "%20" counts as one.
    CheckSize(out.back().Name, "name");
    CheckSize(out.back().Value, "value");
  }
  return out;
}

std::string QueryString(const std::vector<TParamAssignment>& params) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  const auto encode = [&](const std::string& text) {
    // The bytes must be unsigned here: a byte such as 0xE9 then indexes kHex with 14 and 9 and
    // gives "%E9", where a negative char would index outside the table. A blank becomes "%20" and
    // a '+' becomes "%2B", so decoding does not confuse them.
    for (unsigned char c : text) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_' || c == '.' || c == '~') {
        out.push_back(static_cast<char>(c));
      } else {
        out.push_back('%');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
      }
    }
  };
  for (size_t i = 0; i < params.size(); ++i) {
    if (i > 0) out.push_back('&');
    encode(params[i].Name);
    out.push_back('=');
    encode(params[i].Value);
  }
  return out;
}

}  // namespace zk
