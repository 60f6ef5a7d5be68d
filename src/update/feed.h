#pragma once
// The release feed: where it lives, how it is read, and which asset is the update.
//
// The feed of a platform lives at {releases_host}/launcher/{platform}. For each
// channel it holds releases.{channel}.json, a JSON object whose `Assets` array
// lists release assets; each asset's file lies beside it:
// {feed location}/{FileName}.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "update/installation.h"

namespace kestrin::update {

struct ReleaseAsset {
    std::string package_id;
    std::string version;
    std::string type;  // "Full" or "Delta"
    std::string file_name;
    std::string sha1;
    std::string sha256;
    std::uint64_t size = 0;
    std::string notes_markdown;
    std::string notes_html;
};

inline constexpr std::string_view FULL_RELEASE = "Full";

// Everything but letters, digits and "-._~" as %XX.
std::string percent_encode(std::string_view text);

// The host without its trailing slashes, then "/launcher/" and the platform's name.
std::string feed_location(std::string_view releases_host);

// {location}/releases.{channel}.json?localVersion=…&id=…&stagingId=…
std::string feed_url(std::string_view location, const Installation& installation,
                     std::string_view staging_id);

// {location}/{FileName}. Fails for a file name that is not one plain name.
Expected<std::string> asset_url(std::string_view location, const ReleaseAsset& asset);

// The feed file's assets. Fails for anything but a JSON object with an
// `Assets` array of well-formed assets.
Expected<std::vector<ReleaseAsset>> parse_feed(std::string_view json);

// The full release of `package_id` with the highest version above `installed`
// (Semantic Versioning precedence), or nothing. Fails when one of this
// package's full releases has a version that is not a semantic version.
Expected<std::optional<ReleaseAsset>> select_update(const std::vector<ReleaseAsset>& assets,
                                                    std::string_view package_id,
                                                    std::string_view installed_version);

// The feed file with `asset` added (or replacing the asset of the same package,
// version and type); other members and assets are kept as they are. `existing`
// may be empty for a new feed.
Expected<std::string> add_asset_to_feed(std::string_view existing, const ReleaseAsset& asset);

}  // namespace kestrin::update
