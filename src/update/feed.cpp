/*
 * Builds the URLs of a release feed, turns its JSON into checked assets, picks the update among
 * them, and writes an asset into a feed. A reader asks for feed_url, passes the text to
 * parse_feed, the assets to select_update and the chosen one to asset_url, with one location
 * string serving both URLs. A publisher uses add_asset_to_feed, which works on the JSON itself so
 * that members unknown here survive. The JSON library's parse and dump exceptions are caught here
 * and come back as failed results. Nothing is kept between calls.
 */
#include "update/feed.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/portable_names.h"
#include "update/semver.h"

namespace kestrin::update {
namespace {

// Changes only A to Z, whatever the locale; bytes of multi-byte UTF-8 characters pass through
// unchanged.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    // With both ends given, std::equal is false for texts of different length and reads past
    // neither.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// Letters, digits and "-._~" go into a URL as they are. (Not std::isalnum,
// which some locales stretch beyond ASCII.)
bool is_unreserved(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

std::string describe_parse_error(const nlohmann::json::exception& error) {
    // Drop the library's "[json.exception.parse_error.101] " prefix.
    std::string text = error.what();
    // The text must also start with "[json.", so a message that merely contains "] " further on is
    // left whole.
    if (const auto bracket = text.find("] ");
        text.starts_with("[json.") && bracket != std::string::npos) {
        text.erase(0, bracket + 2);
    }
    return text;
}

Expected<nlohmann::ordered_json> parse_json(std::string_view text) {
    try {
        // The ordered variant keeps members in file order, so a feed that is read and written
        // again does not have them sorted by name.
        return nlohmann::ordered_json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        return fail(describe_parse_error(error));
    }
}

Expected<ReleaseAsset> read_asset(const nlohmann::ordered_json& json, std::size_t index) {
    // The index counts from 0, so the first entry of the array is reported as "asset 0".
    const auto where = "asset " + std::to_string(index);
    if (!json.is_object()) return fail(where + " is not an object");
    ReleaseAsset asset;
    struct TextMember {
        const char* name;
        std::string* field;
        bool required;
    };
    // Each row ties a JSON member to the field it fills, so one loop applies the same checks to
    // all the text members. The pointers refer to the local asset above.
    const TextMember texts[] = {
        {"PackageId", &asset.package_id, true},
        {"Version", &asset.version, true},
        {"Type", &asset.type, true},
        {"FileName", &asset.file_name, true},
        {"SHA1", &asset.sha1, false},
        {"SHA256", &asset.sha256, false},
        {"NotesMarkdown", &asset.notes_markdown, false},
        {"NotesHtml", &asset.notes_html, false},
    };
    for (const auto& member : texts) {
        const auto found = json.find(member.name);
        // Null counts as absent: it fails a required member and leaves an optional one as the
        // empty string. A required member that is present but empty passes.
        if (found == json.end() || found->is_null()) {
            if (member.required) return fail(where + ": `" + member.name + "` is missing");
            continue;
        }
        if (!found->is_string()) return fail(where + ": `" + member.name + "` is not a string");
        *member.field = found->get<std::string>();
    }
    const auto size = json.find("Size");
    if (size == json.end()) return fail(where + ": `Size` is missing");
    // The parser stores whole numbers from 0 up to the 64-bit limit as unsigned. So 1024 passes,
    // while -1, 1024.0, "1024" and null are refused, and the get below cannot wrap or round.
    if (!size->is_number_unsigned()) {
        return fail(where + ": `Size` is not a whole number of bytes");
    }
    asset.size = size->get<std::uint64_t>();
    return asset;
}

// Members come out in the order they are assigned here. Empty optional texts are written as "",
// which read_asset turns back into the same empty fields.
nlohmann::ordered_json asset_json(const ReleaseAsset& asset) {
    nlohmann::ordered_json json;
    json["PackageId"] = asset.package_id;
    json["Version"] = asset.version;
    json["Type"] = asset.type;
    json["FileName"] = asset.file_name;
    json["SHA1"] = asset.sha1;
    json["SHA256"] = asset.sha256;
    json["Size"] = asset.size;
    json["NotesMarkdown"] = asset.notes_markdown;
    json["NotesHtml"] = asset.notes_html;
    return json;
}

}  // namespace

std::string percent_encode(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // Plain char may be signed; as unsigned, both halves of the byte index digits within 0 to
        // 15. The UTF-8 bytes C3 A9 become "%C3%A9", and the '+' of 1.0.0+5 becomes "%2B".
        const auto byte = static_cast<unsigned char>(c);
        if (is_unreserved(c)) {
            out += c;
        } else {
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 15];
        }
    }
    return out;
}

std::string feed_location(std::string_view releases_host) {
    while (releases_host.ends_with('/')) releases_host.remove_suffix(1);
    return std::string(releases_host) + "/launcher/" + std::string(UPDATE_FEED_PLATFORM);
}

std::string feed_url(std::string_view location, const Installation& installation,
                     std::string_view staging_id) {
    // The location goes in as it is, and each value is encoded, so an '&' or '#' inside one cannot
    // end it or start another parameter. A '/' in the channel becomes "%2F" and adds no folder
    // level.
    return std::string(location) + "/releases." + percent_encode(installation.channel()) +
           ".json?localVersion=" + percent_encode(installation.package.version) +
           "&id=" + percent_encode(installation.package.id) +
           "&stagingId=" + percent_encode(staging_id);
}

Expected<std::string> asset_url(std::string_view location, const ReleaseAsset& asset) {
    const auto& name = asset.file_name;
    // The name comes from the feed, so it must pass as a plain local file name before a URL is
    // made from it. The message shows it through name_for_message.
    if (auto problem = platform::local_name_problem(name)) {
        return fail("the feed names the file '" + platform::name_for_message(name) + "', which " +
                    *problem);
    }
    return std::string(location) + "/" + percent_encode(name);
}

Expected<std::vector<ReleaseAsset>> parse_feed(std::string_view text) {
    auto json = parse_json(text);
    if (!json) return fail("the feed is not JSON: " + json.error());
    if (!json->is_object()) return fail("the feed is not a JSON object");
    const auto assets = json->find("Assets");
    if (assets == json->end()) return fail("the feed has no `Assets`");
    if (!assets->is_array()) return fail("the feed's `Assets` is not an array");
    std::vector<ReleaseAsset> result;
    // One bad entry fails the whole feed, even if it belongs to another package. An empty array is
    // no error and gives an empty list.
    for (std::size_t i = 0; i < assets->size(); ++i) {
        auto asset = read_asset((*assets)[i], i);
        if (!asset) return fail("the feed lists a bad asset: " + asset.error());
        result.push_back(std::move(*asset));
    }
    return result;
}

Expected<std::optional<ReleaseAsset>> select_update(const std::vector<ReleaseAsset>& assets,
                                                    std::string_view package_id,
                                                    std::string_view installed_version) {
    const auto installed = parse_semver(installed_version);
    if (!installed) {
        return fail("the installed version '" + std::string(installed_version) +
                    "' is not a semantic version");
    }
    const ReleaseAsset* best = nullptr;
    std::optional<SemVer> best_version;
    for (const auto& asset : assets) {
        // This filter comes before the version is parsed, so an odd version in another package or
        // in a delta does not stop the update. The id must match exactly; the type may differ in
        // case.
        if (asset.package_id != package_id || !equals_ignoring_case(asset.type, FULL_RELEASE)) {
            continue;
        }
        auto version = parse_semver(asset.version);
        if (!version) {
            return fail("the feed lists version '" + asset.version + "' of " + asset.package_id +
                        ", which is not a semantic version");
        }
        // With 1.2.0 installed and 1.1.0, 1.10.0 and 1.9.0 listed, the first is dropped here,
        // 1.10.0 becomes the best, and 1.9.0 fails the next test. Of versions with equal
        // precedence, the one listed first stays.
        if (compare_precedence(*version, *installed) <= 0) continue;
        if (best_version && compare_precedence(*version, *best_version) <= 0) continue;
        // Points into the caller's list, which does not change during the loop; the asset is
        // copied only on return.
        best = &asset;
        best_version = std::move(version);
    }
    // Being up to date is a success holding an empty optional, distinct from the failures above.
    if (best == nullptr) return std::optional<ReleaseAsset>();
    return std::optional<ReleaseAsset>(*best);
}

Expected<std::string> add_asset_to_feed(std::string_view existing, const ReleaseAsset& asset) {
    nlohmann::ordered_json feed = nlohmann::ordered_json::object();
    if (!existing.empty()) {
        auto parsed = parse_json(existing);
        if (!parsed) return fail("the existing feed is not JSON: " + parsed.error());
        if (!parsed->is_object()) return fail("the existing feed is not a JSON object");
        feed = std::move(*parsed);
    }
    // Indexing adds a null member when there is none, so a new feed, a missing `Assets` and a null
    // one all become an empty array. The reference stays valid because no member is added to the
    // feed after this.
    auto& assets = feed["Assets"];
    if (assets.is_null()) assets = nlohmann::ordered_json::array();
    if (!assets.is_array()) return fail("the existing feed's `Assets` is not an array");
    // Existing entries are not checked as read_asset would check them; a missing or non-text
    // member reads as "" here instead of throwing.
    const auto text_of = [](const nlohmann::ordered_json& entry, const char* key) {
        const auto member = entry.find(key);
        return member != entry.end() && member->is_string() ? member->get<std::string>()
                                                            : std::string();
    };
    // All three texts are compared exactly, so 1.0.0+1 and 1.0.0+2 are separate entries. Entries
    // that are not objects are passed over and kept. A match is replaced in its place in the
    // array; otherwise the asset goes to the end.
    const auto same = std::find_if(assets.begin(), assets.end(), [&](const auto& entry) {
        return entry.is_object() && text_of(entry, "PackageId") == asset.package_id &&
               text_of(entry, "Version") == asset.version && text_of(entry, "Type") == asset.type;
    });
    if (same != assets.end()) {
        *same = asset_json(asset);
    } else {
        assets.push_back(asset_json(asset));
    }
    // Unlike building the JSON, dump checks the strings and throws when one is not valid UTF-8,
    // for example in the notes.
    try {
        return feed.dump(2) + "\n";
    } catch (const nlohmann::json::exception& error) {
        return fail("writing the feed: " + describe_parse_error(error));
    }
}

}  // namespace kestrin::update
