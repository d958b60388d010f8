#pragma once

// The secrets of the browser interface, all through libsodium: random ids and tokens from
// the system's random source (getrandom, BCryptGenRandom), comparisons that take the same
// time wherever two texts differ, and argon2id password hashes.

#include <string>
#include <string_view>

namespace zk {

// Initialises libsodium once (any thread); raises Exception when it cannot.
void InitSecrets();

// `bytes` random bytes from the system's random source, as 2*bytes lower-case hex digits.
std::string RandomHex(size_t bytes);

// Whether a and b are equal, in a time that depends on their lengths only.
bool SameSecret(std::string_view a, std::string_view b);

// The digest of a secret (BLAKE2b, 32 bytes, as hex): what a table keeps in place of a session
// id, so that finding one takes no time that depends on the ids kept.
std::string SecretDigest(std::string_view secret);

// The argon2id hash of `password` as libsodium's self-describing text ("$argon2id$v=19$...",
// salt and parameters included). Raises Exception when the memory it needs is not there.
std::string HashPassword(std::string_view password);
// Whether `password` is the one `hash` was made of; false for a hash that is no such text.
bool VerifyPassword(const std::string& hash, std::string_view password);

}  // namespace zk
