/*
 * Wraps libsodium's random source, digests and password hashes; the functions that draw random
 * bytes or handle passwords call InitSecrets first, and a failed start of the library raises
 * Exception there.
 */
#include "app/serve/Secrets.h"

#include <sodium.h>

#include <vector>

#include "platform/Exception.h"

namespace zk {

void InitSecrets() {
  if (sodium_init() < 0) throw Exception("cannot initialise libsodium");
}

std::string RandomHex(size_t bytes) {
  InitSecrets();
  std::vector<unsigned char> raw(bytes);
  randombytes_buf(raw.data(), raw.size());
  // sodium_bin2hex also writes a closing zero, so the buffer has one character more, dropped
  // below: 8 bytes take 17 characters and give 16.
  std::string hex(bytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
  hex.pop_back();
  sodium_memzero(raw.data(), raw.size());
  return hex;
}

bool SameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // An empty view may hold a null pointer, so two empty texts are equal without a call.
  if (a.empty()) return true;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string SecretDigest(std::string_view secret) {
  unsigned char digest[32];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(secret.data()),
                     secret.size(), nullptr, 0);
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

std::string HashPassword(std::string_view password) {
  InitSecrets();
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    throw Exception("cannot hash the password (not enough memory)");
  }
  return out;
}

bool VerifyPassword(const std::string& hash, std::string_view password) {
  InitSecrets();
  // Other hash kinds that libsodium could verify are turned down here.
  if (hash.rfind("$argon2id$", 0) != 0) return false;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

}  // namespace zk
