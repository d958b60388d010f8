#include "platform/os/CLocale.h"

#include <locale.h>

#include <stdexcept>

namespace zk::os {

namespace {

locale_t CLocale() {
  // Made once, kept for the process's life (newlocale's result is shared by every thread).
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

}  // namespace

TCLocaleScope::TCLocaleScope() {
  const locale_t c = CLocale();
  if (c == static_cast<locale_t>(nullptr)) throw std::runtime_error("cannot make the C locale");
  FPrevious = uselocale(c);
}

TCLocaleScope::~TCLocaleScope() {
  uselocale(static_cast<locale_t>(FPrevious));
}

}  // namespace zk::os
