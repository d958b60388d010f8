/*
 * Counts, cuts, checks, decodes and encodes UTF-8. Counting and cutting look just at whether a
 * byte is a continuation byte, so they accept ill-formed text; the validity check applies the
 * strict rules itself. Decoding goes through ICU and replaces bad bytes, while encoding trusts its
 * input to be scalar values.
 */
#include "platform/Utf8.h"

#include <unicode/utf8.h>

namespace zk {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

bool IsContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// ICU's decoder, which replaces each maximal ill-formed subpart with U+FFFD.
inline char32_t DecodeAt(std::string_view text, size_t& i) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  auto at = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT_OR_FFFD(s, at, length, c);
  i = static_cast<size_t>(at);
  return static_cast<char32_t>(c);
}

}  // namespace

size_t Utf8Length(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += !IsContinuation(static_cast<uint8_t>(c));
  return n;
}

std::string_view Utf8Head(std::string_view text, size_t count) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!IsContinuation(static_cast<uint8_t>(text[i]))) {
      // Cuts at the first byte of the character after the last one wanted: in "aé€" with count 2
      // that is byte 3, where the euro sign starts.
      if (chars == count) return text.substr(0, i);
      ++chars;
    }
  }
  return text;
}

size_t Utf8SequenceLength(std::string_view text) {
  if (text.empty()) return 0;
  const auto lead = static_cast<uint8_t>(text[0]);
  if (lead < 0x80) return 1;
  size_t length = 0;
  char32_t point = 0;
  // C0 and C1 could only start overlong forms; F5 to FF only points beyond U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    point = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    point = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    point = lead & 0x07u;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<uint8_t>(text[k]);
    if (!IsContinuation(next)) return 0;
    point = (point << 6) | (next & 0x3Fu);
  }
  // The least code point that needs each length, indexed by length. It catches overlong forms the
  // lead byte does not reveal: E0 80 AF decodes to 0x2F, below 0x800.
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < kLeast[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
    return 0;
  }
  return length;
}

// ASCII bytes skip the full check. An empty text is valid.
bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    if (static_cast<uint8_t>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t length = Utf8SequenceLength(text.substr(i));
    if (length == 0) return false;
    i += length;
  }
  return true;
}

char32_t DecodeUtf8At(std::string_view text, size_t& i) { return DecodeAt(text, i); }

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
      *next++ = DecodeAt(text, i);
    }
  }
  // A decoding step uses at least one byte and writes one code point, so the first size was enough
  // and the surplus is cut here.
  out.resize(static_cast<size_t>(next - out.data()));
}

void AppendUtf8(std::string& out, char32_t cp) {
  uint8_t buf[U8_MAX_LENGTH];
  int32_t n = 0;
  // The macro checks neither the code point nor the room, so `buf` must have U8_MAX_LENGTH bytes.
  U8_APPEND_UNSAFE(buf, n, static_cast<UChar32>(cp));
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

void AppendUtf8(std::string& out, std::u32string_view text) {
  // One pass into room for the longest encoding, then cut to what was written.
  const size_t at = out.size();
  out.resize(at + U8_MAX_LENGTH * text.size());
  auto* const start = reinterpret_cast<uint8_t*>(out.data() + at);
  int32_t n = 0;
  // n counts from `start`, not from the beginning of `out`, so the text already there is kept.
  for (char32_t cp : text) U8_APPEND_UNSAFE(start, n, static_cast<UChar32>(cp));
  out.resize(at + static_cast<size_t>(n));
}

std::string EncodeUtf8(std::u32string_view text) {
  std::string out;
  AppendUtf8(out, text);
  return out;
}

// High half first, so the digits read in the usual order: 0xC3 gives "c3".
void AppendHexDigits(std::string& out, uint8_t byte) {
  out.push_back(kHexDigits[byte >> 4]);
  out.push_back(kHexDigits[byte & 0x0F]);
}

void AppendHexEscape(std::string& out, uint8_t byte) {
  out += "\\x";
  AppendHexDigits(out, byte);
}

}  // namespace zk
