// The release feed on arbitrary text: reading, choosing the update and naming
// asset files never crash, and adding a listed asset back to the feed gives a
// feed that still reads and lists that asset.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/feed.h"

using namespace kestrin::update;

namespace {

bool same_asset(const ReleaseAsset& a, const ReleaseAsset& b) {
    return a.package_id == b.package_id && a.version == b.version && a.type == b.type &&
           a.file_name == b.file_name && a.sha1 == b.sha1 && a.sha256 == b.sha256 &&
           a.size == b.size && a.notes_markdown == b.notes_markdown && a.notes_html == b.notes_html;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto assets = parse_feed(text);
    if (!assets || assets->empty()) return 0;
    for (const auto& asset : *assets) (void)asset_url("http://127.0.0.1/launcher/win", asset);
    const auto& first = assets->front();
    (void)select_update(*assets, first.package_id, "0.0.0");
    (void)select_update(*assets, first.package_id, first.version);

    const auto added = add_asset_to_feed(text, first);
    if (!added) std::abort();
    const auto again = parse_feed(*added);
    if (!again) std::abort();
    bool listed = false;
    for (const auto& asset : *again) listed = listed || same_asset(asset, first);
    if (!listed) std::abort();
    return 0;
}
