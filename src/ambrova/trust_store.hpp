#pragma once
// A client TLS context trusting the certificates of a PEM text, each parsed
// only when a chain asks for a certificate of its subject. A system bundle
// holds some 150 roots and a handshake needs one or two of them: parsing all
// of them (their public keys above all) was the most of a first connect.
// Internal to the ambrova module.

#include <openssl/ssl.h>

#include <memory>
#include <string_view>

namespace ambrova {

// Trusts exactly the certificates of the PEM blocks "CERTIFICATE",
// "X509 CERTIFICATE" and "TRUSTED CERTIFICATE" (the last with its trust
// settings), the blocks a CA file is read for; other blocks add no trust.
// TLS 1.2 at least, with forward-secret suites only and no renegotiation,
// the key exchange groups of common::tls_groups, the peer verified. Each
// certificate is indexed by its subject when the context is made and parsed
// whole when a chain asks for that subject: then every certificate of that
// subject joins the store, so that the chain chooses among the same ones as
// with a store filled at once. A certificate that does not parse then is not
// trusted. Nothing when a block cannot be read or a certificate names no subject.
std::shared_ptr<SSL_CTX> lazy_trust_context(std::string_view pem);

}  // namespace ambrova
