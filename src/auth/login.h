#pragma once
// The login request to the authentication service.

#include <string>
#include <string_view>

#include "platform/error.h"

namespace kestrin::auth {

// POSTs {auth_url}/login (trailing slashes of `auth_url` dropped) and returns
// the session token, or a Spanish message ready for display. Blocks; run it
// off the UI thread. The password is never logged or kept.
Expected<std::string> login(const std::string& auth_url, const std::string& username,
                            const std::string& password);

// The token of a successful reply's body: one JSON object (only white space
// after it) whose single `token` member is a string. Otherwise why it is not.
Expected<std::string> parse_login_reply(std::string_view body);

}  // namespace kestrin::auth
