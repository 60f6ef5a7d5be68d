#pragma once
// The login request to the authentication service.

#include <string>

#include "platform/error.h"

namespace kestrin::auth {

// POSTs {auth_url}/login and returns the session token, or a Spanish message
// ready for display. Blocks; run it off the UI thread. The password is never
// logged or kept.
Expected<std::string> login(const std::string& username, const std::string& password);

}  // namespace kestrin::auth
