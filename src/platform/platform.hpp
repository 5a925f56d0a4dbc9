#pragma once
// The connector's own layers over what the operating system provides.

#include "platform/files.hpp"
#include "platform/secret_store.hpp"
