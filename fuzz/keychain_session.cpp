// The session item of the keychain: any stored text loads as a session or
// as one of the load outcomes, never a fault.

#include "auth/auth.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fakes::MemorySecretStore keychain;
  keychain.put(config::secret_service, auth::session_account, std::string(fuzz::text(data, size)));
  (void)auth::load_session(keychain);
  return 0;
}
