/*
 * Estimates the bytes that fetching packs or a client adds to the disk, compares such amounts with
 * the free space, and words the failures for the player. The estimates only read sizes, from the
 * manifest and from files already in the data folder. check_free_space takes its lookup as an
 * argument, and disk_free_space has the matching signature.
 */
#include "sync/space_check.h"

#include <algorithm>

#include "config/download_root.h"
#include "platform/paths.h"
#include "platform/portable_names.h"
#include "storage/free_space.h"
#include "sync/progress_text.h"

namespace kestrin::sync {
namespace {

namespace fs = std::filesystem;

// A file that is missing or cannot be sized counts as 0, so a pack without a partial or older copy
// needs no case of its own.
std::uint64_t size_or_zero(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    return ec ? 0 : size;
}

}  // namespace

std::uint64_t space_for_packs(const std::vector<proto::DataPack>& packs, const fs::path& data_dir) {
    // Growth of the folder at each moment; the peak is what must fit.
    std::uint64_t grown = 0;
    std::uint64_t freed = 0;
    // Old 80 replaced by new 100, then old 50 by new 50: grown is 100 with nothing freed, then 150
    // with 80 freed, so the peak stays 100.
    std::uint64_t peak = 0;
    for (const proto::DataPack& pack : packs) {
        // A name that would leave the folder fails at its download; it writes nothing.
        if (!platform::is_local_name(pack.name)) continue;
        const config::DataFolder data{data_dir};
        const fs::path target = data.pack(pack.name);
        const std::uint64_t partial = size_or_zero(data.partial_pack(pack.name));
        // The min keeps the unsigned subtraction from wrapping when the partial file is larger
        // than the manifest's size.
        grown += pack.download_size - std::min(partial, pack.download_size);
        peak = std::max(peak, grown > freed ? grown - freed : 0);
        // Added after the peak is taken, since the old copy still lies beside its replacement
        // during the download.
        freed += size_or_zero(target);
    }
    return peak;
}

std::uint64_t space_for_client(const proto::GameRelease& release) {
    return release.download_size * (1 + UNPACKED_CLIENT_FACTOR);
}

// Each need is compared alone with the free space, so amounts that share a disk must be added into
// one need beforehand.
Status check_free_space(const std::vector<SpaceNeed>& needs, const FreeSpace& free_space) {
    for (const SpaceNeed& need : needs) {
        if (need.bytes == 0) continue;
        const auto available = free_space(need.folder);
        if (!available) continue;
        if (*available < need.bytes) {
            return fail(not_enough_space_message(need.folder, need.bytes, *available));
        }
    }
    return {};
}

std::string not_enough_space_message(const fs::path& folder, std::uint64_t needed,
                                     std::uint64_t available) {
    // What to do first: the window shows a few lines of it, the path can be long.
    return "No hay espacio suficiente en el disco: libera espacio o elige otra carpeta de "
           "descargas en Ajustes, y vuelve a intentarlo. (" +
           platform::path_display(folder) + ": hacen falta " + format_bytes(needed) + " y hay " +
           format_bytes(available) + " libres)";
}

std::string unwritable_folder_message(const fs::path& folder, const std::error_code& error) {
    return "No se puede escribir en una carpeta del juego: elige otra carpeta de descargas en "
           "Ajustes, o comprueba sus permisos y ciérrala en los programas que la usen, y vuelve a "
           "intentarlo. (" +
           platform::path_display(folder) + ": " + system_error_text(error) + ")";
}

Expected<std::uint64_t> disk_free_space(const fs::path& folder) {
    auto available = storage::free_space(folder);
    if (!available) {
        return fail("asking the free space of " + platform::path_display(folder) + ": " +
                    system_error_text(available.error()));
    }
    return *available;
}

}  // namespace kestrin::sync
