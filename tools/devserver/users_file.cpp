/*
 * Keeps users as lines of text, checks passwords against them and rewrites the file when a user is
 * added or changed. Parsing splits the text into lines and each line into five fields, and one bad
 * line fails the whole table. A check derives a hash from the offered password with the record's
 * own salt and iteration count, then compares it with the stored hash. Setting a password builds
 * the new record and parses the existing file before anything is written, then edits the file as
 * text so that comments survive. Creating and checking share one derivation, so changing it would
 * make stored hashes useless.
 */
#include "users_file.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <charconv>
#include <system_error>

#include "platform/paths.h"
#include "platform/unicode.h"
#include "storage/durable_write.h"
#include "storage/reading.h"

namespace kestrin::tools {
namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";
constexpr std::size_t kHashBytes = 32;
// Applies to new records and the dummy salt; parsing accepts a salt of any length but zero.
constexpr std::size_t kSaltBytes = 16;
// Bounds both parsed and new records. It keeps the count within the int that derive casts it to,
// and limits how long one password check can take.
constexpr unsigned kMaxIterations = 10'000'000;

std::string to_hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    // The byte must be unsigned: a negative char would shift to a negative index. For example,
    // 0xA7 gives 'a' and then '7'.
    for (const unsigned char byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    return hex;
}

// Takes two digits at a time, after odd lengths are refused, so no pair reaches past the end. In
// "0g" the parser stops after one digit and the text is refused. Empty input succeeds with an
// empty result, so callers check the length themselves.
std::optional<std::string> from_hex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
        if (error != std::errc() || end != hex.data() + i + 2) return std::nullopt;
        bytes += static_cast<char>(value);
    }
    return bytes;
}

// The same password, salt and iterations give the same bytes, which is what check relies on.
// Lengths are passed along, so a salt containing NUL bytes is used whole.
std::string derive(std::string_view password, std::string_view salt, unsigned iterations) {
    std::string out(kHashBytes, '\0');
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char*>(salt.data()),
                      static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                      static_cast<int>(out.size()), reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

// Gives one part more than there are separators: "a::b" becomes "a", "" and "b", and empty text
// becomes one empty part. The parts are views into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

Expected<UserRecord> parse_line(std::string_view line) {
    const auto fields = split(line, ':');
    if (fields.size() != 5) return fail("expected NAME:pbkdf2-sha256:ITERATIONS:SALT:HASH");
    UserRecord user;
    user.name = std::string(fields[0]);
    if (auto problem = user_name_problem(user.name); !problem.empty())
        return fail("user name " + problem);
    if (fields[1] != kScheme) return fail("unknown hash scheme '" + std::string(fields[1]) + "'");
    const auto [end, error] =
        std::from_chars(fields[2].data(), fields[2].data() + fields[2].size(), user.iterations);
    // The end test refuses trailing characters, as in "200000x"; a number too large for the field
    // comes back as an error.
    if (error != std::errc() || end != fields[2].data() + fields[2].size() ||
        user.iterations == 0 || user.iterations > kMaxIterations) {
        return fail("bad iteration count");
    }
    auto salt = from_hex(fields[3]);
    auto hash = from_hex(fields[4]);
    // An empty field decodes successfully, so it needs its own test.
    if (!salt || salt->empty()) return fail("bad salt");
    // check compares exactly kHashBytes bytes, so a shorter hash must not get into a table.
    if (!hash || hash->size() != kHashBytes) return fail("bad hash");
    user.salt = std::move(*salt);
    user.hash = std::move(*hash);
    return user;
}

}  // namespace

// Applied both when reading and when creating a record, so that a written name can be read back. A
// ':' would shift the fields, a newline would split the line, and a leading '#' would turn it into
// a comment.
std::string user_name_problem(std::string_view name) {
    if (name.empty()) return "is empty";
    if (!platform::is_valid_utf8(name)) return "is not valid UTF-8";
    for (const char c : name) {
        if (c == ':') return "contains ':'";
        // Without the cast, bytes of multi-byte UTF-8 characters could be negative and pass for
        // control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return "contains a control character";
    }
    if (name.front() == '#') return "begins with '#'";
    return {};
}

Expected<UserTable> UserTable::parse(std::string_view text) {
    UserTable table;
    unsigned number = 0;
    for (std::string_view line : split(text, '\n')) {
        // Comments and blank lines count too, so the number in an error matches what an editor
        // shows.
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        auto user = parse_line(line);
        if (!user) return fail("line " + std::to_string(number) + ": " + user.error());
        table.users_.push_back(std::move(*user));
    }
    return table;
}

Expected<UserTable> UserTable::load(const std::filesystem::path& file) {
    auto text = storage::read_file(file);
    if (!text) return fail(text.error());
    auto table = parse(*text);
    if (!table)
        return fail("reading users from " + platform::path_display(file) + ": " + table.error());
    return table;
}

bool UserTable::check(std::string_view name, std::string_view password) const {
    for (const auto& user : users_) {
        // The first record with the name decides; a later duplicate is not tried.
        if (user.name != name) continue;
        const std::string computed = derive(password, user.salt, user.iterations);
        // CRYPTO_memcmp takes the same time wherever the first difference lies, unlike memcmp.
        return CRYPTO_memcmp(computed.data(), user.hash.data(), kHashBytes) == 0;
    }
    // Spend the same effort on an unknown name, so timing does not tell which names exist.
    static const std::string kDummySalt(kSaltBytes, '\x5a');
    (void)derive(password, kDummySalt, kDefaultPbkdf2Iterations);
    return false;
}

Expected<UserRecord> make_user(std::string_view name, std::string_view password,
                               unsigned iterations) {
    if (auto problem = user_name_problem(name); !problem.empty())
        return fail("user name " + problem);
    if (password.empty()) return fail("the password is empty");
    if (iterations == 0 || iterations > kMaxIterations) return fail("bad iteration count");
    UserRecord user;
    user.name = std::string(name);
    user.iterations = iterations;
    user.salt.assign(kSaltBytes, '\0');
    // Anything but 1 means failure, and then no record is made, since the salt would not be
    // random.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(user.salt.data()), kSaltBytes) != 1) {
        return fail("no random bytes for the salt");
    }
    user.hash = derive(password, user.salt, iterations);
    return user;
}

std::string format_user_line(const UserRecord& user) {
    return user.name + ":" + std::string(kScheme) + ":" + std::to_string(user.iterations) + ":" +
           to_hex(user.salt) + ":" + to_hex(user.hash);
}

Status set_user_password(const std::filesystem::path& file, std::string_view name,
                         std::string_view password, unsigned iterations) {
    // Comes first so that a refused name or an empty password leaves the file untouched.
    auto user = make_user(name, password, iterations);
    if (!user) return fail(user.error());

    std::string existing;
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
        auto text = storage::read_file(file);
        if (!text) return fail(text.error());
        // Parsed only to refuse a damaged file before it is rewritten; the edit below works on the
        // text itself.
        if (auto table = UserTable::parse(*text); !table) {
            return fail("reading users from " + platform::path_display(file) + ": " +
                        table.error());
        }
        existing = std::move(*text);
    } else {
        existing =
            "# Development users of kestrin-devserver: NAME:pbkdf2-sha256:ITERATIONS:SALT:HASH\n";
    }

    std::string updated;
    bool replaced = false;
    for (std::string_view line : split(existing, '\n')) {
        // The text normally ends in a newline, so split gives an empty last part that would
        // otherwise add a line at each rewrite.
        if (line.empty()) continue;
        if (line.substr(0, line.find(':')) == name && line.front() != '#') {
            // The first match is replaced where it stands and later lines for the same name are
            // dropped, so one record remains.
            if (replaced) continue;
            updated += format_user_line(*user) + "\n";
            replaced = true;
        } else {
            updated += std::string(line) + "\n";
        }
    }
    if (!replaced) updated += format_user_line(*user) + "\n";

    if (auto written = storage::write_file_atomically(file, updated); !written) {
        return fail("writing " + platform::path_display(file) + ": " +
                    system_error_text(written.error()));
    }
    std::filesystem::permissions(
        file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
    return {};
}

}  // namespace kestrin::tools
