#pragma once
// The Tarvik service client and the signed-in session: the HTTPS client, the
// session and its check, and the sign-in calls.

#include "auth/client.hpp"
#include "auth/session.hpp"
#include "auth/sign_in.hpp"
