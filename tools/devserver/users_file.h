#pragma once
// The development server's users: one line per user,
//
//   NAME:pbkdf2-sha256:ITERATIONS:SALT_HEX:HASH_HEX
//
// with '#' comments and blank lines allowed. Passwords are kept only as
// salted PBKDF2-HMAC-SHA256 hashes; the clear text is never stored or logged.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace kestrin::tools {

inline constexpr unsigned kDefaultPbkdf2Iterations = 200000;

struct UserRecord {
    std::string name;
    unsigned iterations = 0;
    std::string salt;  // raw bytes
    std::string hash;  // raw bytes, 32 of them
};

class UserTable {
  public:
    static Expected<UserTable> load(const std::filesystem::path& file);
    static Expected<UserTable> parse(std::string_view text);

    // True when the name is known and the password matches. Takes about as
    // long for an unknown name as for a wrong password.
    bool check(std::string_view name, std::string_view password) const;

    const std::vector<UserRecord>& users() const { return users_; }

  private:
    std::vector<UserRecord> users_;
};

// A new record with a fresh random salt.
Expected<UserRecord> make_user(std::string_view name, std::string_view password,
                               unsigned iterations = kDefaultPbkdf2Iterations);

std::string format_user_line(const UserRecord& user);

// Why `name` cannot be a user name in the file, or the empty string.
std::string user_name_problem(std::string_view name);

// Adds the user to the file, or replaces the user's password when the name is
// there; other lines stay as they are. The file is replaced atomically and
// readable by its owner only.
Status set_user_password(const std::filesystem::path& file, std::string_view name,
                         std::string_view password, unsigned iterations = kDefaultPbkdf2Iterations);

}  // namespace kestrin::tools
