#pragma once
// What every module shares.

#include "common/clock.hpp"
#include "common/product.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "common/secret.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
