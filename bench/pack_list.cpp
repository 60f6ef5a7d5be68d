/*
 * Turns a pack list's text into DataPack records and forms single lines of the same format, so
 * both functions must keep one layout: 64 characters of digest, two blanks, the name and a
 * newline.
 */
#include "pack_list.h"

#include <string_view>

#include "platform/paths.h"
#include "storage/reading.h"

namespace kestrin::bench {
namespace {

constexpr std::string_view kPackVersion = "1";

}  // namespace

Expected<std::vector<sync::proto::DataPack>> read_pack_list(const std::filesystem::path& list) {
    const auto text = storage::read_file(list);
    if (!text) return fail("reading " + platform::path_display(list) + ": " + text.error());

    std::vector<sync::proto::DataPack> packs;
    std::string_view rest = *text;
    for (std::size_t line_number = 1; !rest.empty(); ++line_number) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        // Without a final newline, the rest is the last line and is used up whole, which ends the
        // loop.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (line.empty()) continue;
        // A digest, two blanks, the name.
        if (line.size() < 67 || line.substr(64, 2) != "  ") {
            return fail(platform::path_display(list) + " line " + std::to_string(line_number) +
                        ": expected '{64 hex digits}  {name}'");
        }
        // Copies the pieces into strings, because line is a view into text, which is gone after
        // the return.
        packs.push_back(sync::proto::DataPack{
            .name = std::string(line.substr(66)),
            .pack_version = std::string(kPackVersion),
            .checksum_blake3 = std::string(line.substr(0, 64)),
        });
    }
    return packs;
}

std::string pack_list_line(const std::string& blake3_hex, const std::string& name) {
    return blake3_hex + "  " + name + "\n";
}

}  // namespace kestrin::bench
