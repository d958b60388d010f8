#pragma once

// Texts are UTF-8 everywhere in the program. This unit is the one place that knows the form:
// counting characters, telling well-formed text from ill-formed bytes, decoding and encoding
// code points, and the \xNN form in which a byte is shown where its character cannot be.
//
// Well-formed means what Unicode calls well-formed UTF-8: the shortest encoding of a code point
// up to U+10FFFF that is not a surrogate (U+D800 to U+DFFF). Overlong forms (C0 AF for '/'),
// surrogates, points beyond U+10FFFF, bytes F5 to FF, lone continuation bytes and sequences cut
// short are ill-formed. Noncharacters (U+FFFE, U+FFFF, U+FDD0 to U+FDEF, ...) are code points
// like any other: well-formed, decoded and encoded as they are.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Export.h"

namespace zk {

// The number of characters of `text`: its bytes that are not continuation bytes (10xxxxxx).
// On well-formed text that is its code points; an ill-formed byte counts as one character
// unless it is a continuation byte. Where characters are counted, code points are counted,
// not bytes.
ZK_API size_t Utf8Length(std::string_view text);
// The first `count` characters of `text`, as Utf8Length counts them (all of it when it is
// shorter): a cut never falls inside a sequence.
ZK_API std::string_view Utf8Head(std::string_view text, size_t count);

// The length in bytes (1 to 4) of the well-formed sequence that starts `text`, or 0 when
// `text` is empty or does not start with one.
ZK_API size_t Utf8SequenceLength(std::string_view text);
// Whether the whole of `text` is well-formed.
ZK_API bool IsValidUtf8(std::string_view text);

// The code point at text[i] (i < text.size()), advancing i past it. An ill-formed sequence
// gives U+FFFD and advances past its maximal ill-formed subpart (Unicode's recommended
// practice: a lead byte with the continuation bytes that could still have completed it, or one
// byte), so decoding never stops and never swallows a well-formed character after bad bytes.
ZK_API char32_t DecodeUtf8At(std::string_view text, size_t& i);
// The code points of `text`, ill-formed subparts as U+FFFD (see DecodeUtf8At). What the
// program writes from them (terminal, JSON, PDF) is well-formed whatever a database, a file
// or a command line held.
ZK_API std::u32string DecodeUtf8(std::string_view text);
// The same in `out`, replacing what it held (its capacity is reused).
ZK_API void DecodeUtf8Into(std::string_view text, std::u32string& out);
// Appends the encoding of each code point, which must be a scalar value (U+0000 to U+10FFFF,
// no surrogate), as everything DecodeUtf8 gives is.
ZK_API void AppendUtf8(std::string& out, char32_t codePoint);
ZK_API void AppendUtf8(std::string& out, std::u32string_view text);
ZK_API std::string EncodeUtf8(std::u32string_view text);

// Appends `byte` as two lower-case hexadecimal digits ("0a").
ZK_API void AppendHexDigits(std::string& out, uint8_t byte);
// Appends `byte` as "\xNN" (lower-case digits): how a value shown to a person writes a control
// character or a byte that is not part of a well-formed character.
ZK_API void AppendHexEscape(std::string& out, uint8_t byte);
// Whether `byte` is an ASCII control character (C0, 0x00 to 0x1F, or DEL, 0x7F).
constexpr bool IsAsciiControl(uint8_t byte) { return byte < 0x20 || byte == 0x7F; }

}  // namespace zk
