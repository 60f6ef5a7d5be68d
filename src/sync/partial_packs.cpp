/*
 * Clears the data folder of partial downloads that can no longer be continued. It first lists the
 * folder and judges each file against the manifest, then deletes, so the listing is not changed
 * while it is being read.
 */
#include "sync/partial_packs.h"

#include <cstdio>
#include <string>

#include "config/download_root.h"
#include "platform/diagnostics.h"
#include "platform/paths.h"
#include "sync/download.h"

namespace kestrin::sync {

namespace fs = std::filesystem;

void remove_orphaned_partials(const fs::path& data_dir, const std::vector<proto::DataPack>& packs) {
    const config::DataFolder data{data_dir};
    const auto listed = [&packs](const std::string& name) -> const proto::DataPack* {
        for (const proto::DataPack& pack : packs) {
            if (pack.name == name) return &pack;
        }
        return nullptr;
    };

    std::error_code ec;
    fs::directory_iterator entries(data_dir, ec);
    // A folder that cannot be listed is left as it is, without a message.
    if (ec) return;
    std::vector<fs::path> orphans;
    // Bounded by the folder's entries; a failing step ends the listing.
    for (; entries != fs::directory_iterator(); entries.increment(ec)) {
        if (ec) break;
        std::error_code type_error;
        if (!entries->is_regular_file(type_error)) continue;
        const std::string file_name = platform::file_name_text(entries->path());
        const auto pack_name = config::DataFolder::pack_of_partial(file_name);
        // The second test protects a pack whose own name looks like a partial file's.
        if (!pack_name || listed(file_name) != nullptr) continue;
        const proto::DataPack* pack = listed(*pack_name);
        // Asks about the partial file even when the entry is its resume record, so both get the
        // same answer.
        if (pack != nullptr && can_continue(data.partial_pack(pack->name), pack->checksum_blake3)) {
            continue;
        }
        orphans.push_back(entries->path());
    }
    for (const fs::path& orphan : orphans) {
        std::error_code removal;
        fs::remove(orphan, removal);
        // A file already gone is no error for fs::remove, so it gives no message.
        if (removal) {
            platform::write_diagnostic_line("[sync] could not remove " +
                                            platform::path_display(orphan) + ": " +
                                            system_error_text(removal));
        }
    }
}

}  // namespace kestrin::sync
