#include "app/common/Utf8.h"

#include <cstdint>

#include <unicode/utf8.h>

namespace zk {

namespace {

// Decodes one code point at text[i], advancing i; an ill-formed sequence gives U+FFFD and
// advances past its maximal subpart, as Unicode recommends.
char32_t DecodeOne(std::string_view text, size_t& i) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  auto at = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT_OR_FFFD(s, at, length, c);
  i = static_cast<size_t>(at);
  return static_cast<char32_t>(c);
}

}  // namespace

std::u32string DecodeUtf8(std::string_view text) {
  std::u32string out;
  DecodeUtf8Into(text, out);
  return out;
}

void DecodeUtf8Into(std::string_view text, std::u32string& out) {
  // Sized once and written in place: every line of every page passes through here.
  out.resize(text.size());
  char32_t* next = out.data();
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (b < 0x80) {
      *next++ = b;
      ++i;
    } else {
      *next++ = DecodeOne(text, i);
    }
  }
  out.resize(static_cast<size_t>(next - out.data()));
}

void AppendUtf8(std::string& out, char32_t cp) {
  uint8_t buf[U8_MAX_LENGTH];
  int32_t n = 0;
  U8_APPEND_UNSAFE(buf, n, static_cast<UChar32>(cp));
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

void AppendUtf8(std::string& out, std::u32string_view text) {
  // One pass into room for the longest encoding, then cut to what was written.
  const size_t at = out.size();
  out.resize(at + U8_MAX_LENGTH * text.size());
  auto* const start = reinterpret_cast<uint8_t*>(out.data() + at);
  int32_t n = 0;
  for (char32_t cp : text) U8_APPEND_UNSAFE(start, n, static_cast<UChar32>(cp));
  out.resize(at + static_cast<size_t>(n));
}

std::string EncodeUtf8(std::u32string_view text) {
  std::string out;
  AppendUtf8(out, text);
  return out;
}

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (b >= 0x80) {
      AppendUtf8(out, DecodeOne(text, i));
      continue;
    }
    ++i;
    switch (b) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
        } else {
          out.push_back(static_cast<char>(b));
        }
    }
  }
  out.push_back('"');
}

}  // namespace zk
