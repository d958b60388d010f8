#pragma once

#include <string>
#include <string_view>

#include "platform/Export.h"

namespace zk {

// The user's locale: one per process, pt_BR unless SetUserLocale or the environment variable
// ZK_LOCALE says otherwise. Numbers, dates and text collation follow it; it comes from ICU's
// data, never from the machine's installed locales.
struct TFormatSettings {
  std::string LocaleName;        // "pt_BR"
  std::string DecimalSeparator;  // "," in pt_BR
  std::string ThousandSeparator; // "." in pt_BR
  std::string ShortDateFormat;   // "dd/MM/yyyy" in pt_BR, "M/d/yyyy" in en_US (4-digit years)
  std::string TimeFormat;        // "HH:mm:ss"
};

// REQUIRES a locale ICU knows ("pt_BR", "en_US", "pt-BR" ...); otherwise Exception naming it.
// Not thread-safe: call at start-up or in tests, before formatting from other threads.
ZK_API void SetUserLocale(std::string_view name);
ZK_API const TFormatSettings& FormatSettings();

// Orders two UTF-8 texts by the user's locale collation (negative, 0, positive), so "Álvaro"
// sorts among the A's. Equal only when the texts are identical.
ZK_API int CollateCompare(std::string_view a, std::string_view b);
// The collation sort key of a text: comparing keys bytewise orders as CollateCompare does.
ZK_API std::string CollationKey(std::string_view text);

}  // namespace zk
