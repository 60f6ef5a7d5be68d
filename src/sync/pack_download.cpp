#include "sync/pack_download.h"

#include <cstdio>

#include "config/download_root.h"
#include "platform/diagnostics.h"
#include "platform/paths.h"
#include "platform/portable_names.h"
#include "storage/durable_write.h"
#include "storage/file_facts.h"
#include "sync/download.h"
#include "sync/pack_rebuild.h"

namespace kestrin::sync {

Status download_pack(net::HttpClient& client, const std::string& sync_url,
                     const std::filesystem::path& data_dir, const proto::DataPack& pack,
                     const StatusSink& sink, storage::BackgroundFlusher& flusher) {
    // The name comes from the server and becomes a file name: it must not
    // reach outside the data folder or mean another file on Windows.
    if (!platform::is_local_name(pack.name)) {
        return fail("invalid pack name '" + platform::name_for_message(pack.name) +
                    "': not a plain file name");
    }
    const std::string url = sync_url + "/" + std::string(config::DATA_FOLDER) + "/" + pack.name;
    const config::DataFolder data{data_dir};
    const std::filesystem::path target = data.pack(pack.name);
    const std::filesystem::path temporary = data.partial_pack(pack.name);

    const auto discard = [&] { discard_partial(temporary); };
    const auto install = [&]() -> Status {
        if (auto moved = storage::rename_file_replacing(temporary, target); !moved) {
            discard();
            return fail("installing pack '" + pack.name + "': " + system_error_text(moved.error()));
        }
        flusher.add(target);
        return {};
    };

    // With an older copy on disk, only the chunks it lacks are fetched; the
    // whole-pack digest below stays the judge either way. A download of this
    // very version that an earlier run left halfway is continued instead.
    if (storage::file_facts(target) && !can_continue(temporary, pack.checksum_blake3)) {
        auto rebuilt = rebuild_pack(client, url, target, temporary, pack, sink);
        std::string reason;
        if (!rebuilt) {
            reason = rebuilt.error();
        } else if (rebuilt->digest_hex != pack.checksum_blake3) {
            reason = "the rebuilt pack's digest is " + rebuilt->digest_hex;
        } else {
            Status installed = install();
            discard();  // a record left by an earlier whole download
            return installed;
        }
        discard();
        platform::write_diagnostic_line("[sync] delta update of '" + pack.name + "' not used (" +
                                        reason + "); downloading the whole pack");
    }

    auto digest = download_to_file(client,
                                   {.url = url,
                                    .file = temporary,
                                    .name = pack.name,
                                    .expected_blake3 = pack.checksum_blake3,
                                    .expected_size = pack.download_size,
                                    .flush = false},  // the caller's flusher does it
                                   sink);
    if (!digest) return fail(std::move(digest.error().message));
    if (*digest != pack.checksum_blake3) {
        discard();
        return fail("checksum mismatch for '" + pack.name + "': expected " + pack.checksum_blake3 +
                    " got " + *digest);
    }
    return install();
}

Status download_pack(net::HttpClient& client, const std::string& sync_url,
                     const std::filesystem::path& data_dir, const proto::DataPack& pack,
                     const StatusSink& sink) {
    storage::BackgroundFlusher flusher;
    Status stored = download_pack(client, sync_url, data_dir, pack, sink, flusher);
    const auto failures = flusher.finish();
    if (stored && !failures.empty()) return fail(pack_flush_error(pack.name, failures.front()));
    return stored;
}

std::string pack_flush_error(const std::string& name,
                             const storage::BackgroundFlusher::Failure& failure) {
    const std::string detail =
        "writing " + platform::path_display(failure.file) + ": " + system_error_text(failure.error);
    if (storage::is_disk_full(failure.error)) {
        return disk_full_message(failure.file.parent_path(), detail);
    }
    return "installing pack '" + name + "': " + detail;
}

}  // namespace kestrin::sync
