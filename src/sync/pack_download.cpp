#include "sync/pack_download.h"

#include "platform/paths.h"
#include "platform/portable_names.h"
#include "storage/durable_write.h"
#include "sync/download.h"

namespace kestrin::sync {

Status download_pack(net::HttpClient& client, const std::string& sync_url,
                     const std::filesystem::path& data_dir, const proto::DataPack& pack,
                     const StatusSink& sink) {
    // The name comes from the server and becomes a file name: it must not
    // reach outside the data folder or mean another file on Windows.
    if (!platform::is_portable_name(pack.name)) {
        return fail("invalid pack name '" + platform::name_for_message(pack.name) +
                    "': not a plain file name");
    }
    const std::string url = sync_url + "/data/" + pack.name;
    const std::filesystem::path target = data_dir / platform::path_from_utf8(pack.name);
    const std::filesystem::path temporary =
        data_dir / platform::path_from_utf8(pack.name + ".download");

    auto digest = download_to_file(
        client, {url, temporary, pack.name, pack.checksum_blake3, pack.compressed_size}, sink);
    if (!digest) return fail(std::move(digest.error().message));
    if (*digest != pack.checksum_blake3) {
        discard_partial(temporary);
        return fail("checksum mismatch for '" + pack.name + "': expected " + pack.checksum_blake3 +
                    " got " + *digest);
    }
    if (auto moved = storage::move_file_replacing(temporary, target); !moved) {
        discard_partial(temporary);
        return fail("installing pack '" + pack.name + "': " + system_error_text(moved.error()));
    }
    return {};
}

}  // namespace kestrin::sync
