/*
 * Reads and writes the small records that tell the updater which installation it works on: the
 * package descriptor and the staging id. find_installation is the way in: it takes the root from
 * where the program lies and has read_descriptor load, parse and validate the descriptor beside
 * it. Descriptor failures come back as error text, whereas staging_id falls back to a new id. The
 * functions hold no state between calls; what lasts is in the files.
 */
#include "update/installation.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <random>

#include "platform/paths.h"
#include "storage/durable_write.h"
#include "storage/reading.h"
#include "update/semver.h"

namespace kestrin::update {
namespace {

bool is_uuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash != (text[i] == '-')) return false;
        if (!dash && !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

std::string random_uuid() {
    std::random_device device;
    std::uniform_int_distribution<int> nibble(0, 15);
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 32; ++i) {
        // `i` counts digits, not characters, so the dashes after 8, 12, 16 and 20 digits land at
        // text positions 8, 13, 18 and 23, where is_uuid looks for them.
        if (i == 8 || i == 12 || i == 16 || i == 20) text += '-';
        int value = nibble(device);
        if (i == 12) value = 4;                // version 4: random
        // Sets the top two bits to 10 and keeps the low two random: a drawn 6 (0110) becomes 8 | 2
        // = 10, the digit 'a'. The result is one of 8, 9, a and b.
        if (i == 16) value = 8 | (value & 3);  // RFC 4122 variant
        text += digits[value];
    }
    return text;
}

}  // namespace

bool is_plain_name(std::string_view text) {
    // Spelled out as ASCII ranges, so the answer does not depend on the locale. Empty text passes,
    // as do "." and ".."; validate_descriptor turns those down where they matter.
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '.' || c == '_' || c == '-';
    });
}

Status validate_descriptor(const PackageDescriptor& descriptor) {
    if (descriptor.id.empty() || !is_plain_name(descriptor.id) || descriptor.id == "." ||
        descriptor.id == "..") {
        return fail("application id '" + descriptor.id +
                    "' must be letters, digits, '.', '_' or '-'");
    }
    if (!parse_semver(descriptor.version)) {
        return fail("version '" + descriptor.version + "' is not a semantic version");
    }
    if (!is_plain_name(descriptor.channel) || descriptor.channel == "." ||
        descriptor.channel == "..") {
        return fail("channel '" + descriptor.channel +
                    "' must be letters, digits, '.', '_' or '-'");
    }
    return {};
}

std::string serialize_descriptor(const PackageDescriptor& descriptor) {
    nlohmann::ordered_json json;
    json["id"] = descriptor.id;
    json["version"] = descriptor.version;
    json["channel"] = descriptor.channel;
    return json.dump(2) + "\n";
}

Expected<PackageDescriptor> parse_descriptor(std::string_view text) {
    // With exceptions switched off, bad JSON comes back as a discarded value.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return fail("not a JSON object");
    PackageDescriptor descriptor;
    for (auto [key, field] :
         {std::pair{"id", &descriptor.id}, std::pair{"version", &descriptor.version},
          std::pair{"channel", &descriptor.channel}}) {
        const auto member = json.find(key);
        if (member == json.end()) {
            if (field == &descriptor.channel) continue;  // no channel: the platform's
            return fail(std::string("`") + key + "` is missing");
        }
        if (!member->is_string()) return fail(std::string("`") + key + "` is not a string");
        *field = member->get<std::string>();
    }
    if (auto valid = validate_descriptor(descriptor); !valid) return fail(valid.error());
    return descriptor;
}

Expected<PackageDescriptor> read_descriptor(const std::filesystem::path& app_folder) {
    const auto file = app_folder / DESCRIPTOR_FILE;
    auto text = storage::read_file(file);
    if (!text) return fail(text.error());
    auto descriptor = parse_descriptor(*text);
    if (!descriptor) {
        return fail("reading " + platform::path_display(file) + ": " + descriptor.error());
    }
    return descriptor;
}

std::string Installation::channel() const {
    return package.channel.empty() ? std::string(UPDATE_FEED_PLATFORM) : package.channel;
}

Expected<Installation> find_installation(const std::filesystem::path& program) {
    const auto folder = program.parent_path();
    // For /opt/app/current/launcher the folder is /opt/app/current and the root /opt/app.
    if (folder.filename() != CURRENT_FOLDER) {
        return fail(platform::path_display(program) + " is not inside an installation's '" +
                    std::string(CURRENT_FOLDER) + "' folder");
    }
    auto descriptor = read_descriptor(folder);
    if (!descriptor) return fail(descriptor.error());
    return Installation{folder.parent_path(), std::move(*descriptor)};
}

std::string staging_id(const std::filesystem::path& root) {
    const auto file = root / STAGING_ID_FILE;
    if (auto text = storage::read_file(file)) {
        std::string id = *text;
        while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
        // A file that holds something else, say one cut short, is replaced below instead of
        // failing the start.
        if (is_uuid(id)) return id;
    }
    std::string id = random_uuid();
    (void)storage::write_file_atomically(file, id + "\n");
    return id;
}

std::string random_token() {
    std::random_device device;
    std::uniform_int_distribution<unsigned long long> value;
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    // Takes 64 random bits four at a time, lowest first, for a fixed 16 digits: 0x1f gives "f1"
    // and fourteen zeros.
    for (unsigned long long bits = value(device), i = 0; i < 16; ++i, bits >>= 4) {
        text += digits[bits & 15];
    }
    return text;
}

}  // namespace kestrin::update
