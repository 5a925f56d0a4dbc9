#pragma once
// The database check of the connection setup: the settings being edited and
// an optional SQL password are tried against the server, the Ambrova
// database is found or confirmed and what the wizard offers next is read.

#include "ambrova/ambrova.hpp"
#include "common/deadline.hpp"
#include "common/result.hpp"
#include "common/secret.hpp"
#include "config/config.hpp"
#include "platform/secret_store.hpp"
#include "setup/check.hpp"

namespace setup {

// The password the check signs in with: `typed` when it is not empty;
// otherwise the keychain's SQL password, but only while `edited` addresses
// the connection of `saved` (the password belongs to that login).
common::Result<common::Secret> password_for(common::Secret typed, const config::Settings& edited,
                                            const config::Settings& saved,
                                            platform::SecretStore& keychain);

// Connects with `edited` and the chosen password. With no database named,
// lists the Ambrova databases the login may open: several are the answer,
// a single one is connected to. Then proves the tables the exchange reads,
// lists the active accounting objects (1 to 500) and looks for the rouble
// currency. Changes no setting; the password is wiped when the call returns.
common::Result<DatabaseCheck> check_database(common::Secret typed, const config::Settings& edited,
                                             const config::Settings& saved,
                                             platform::SecretStore& keychain,
                                             ambrova::HelperThreads& helpers,
                                             const common::Deadline& deadline);

}  // namespace setup
