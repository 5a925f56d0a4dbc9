#pragma once
// The key exchange groups both TLS clients offer, in their order of
// preference (OpenSSL's list form). Named here, not left to the machine's
// OpenSSL configuration, which may put a slow curve first: X25519 and P-256
// cost a fraction of P-384, as browsers order them; P-384 and P-521 stay
// after them for a server that takes nothing else.

namespace common {

inline constexpr const char* tls_groups = "X25519:P-256:P-384:P-521";

}  // namespace common
