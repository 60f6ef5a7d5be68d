#pragma once
// Before the first byte of a run: can the folders take what the run is about
// to write, and does the disk have room for it? The amounts come from the manifest's download
// sizes; an entry without one counts as nothing, so a manifest without sizes is never refused here
// (a full disk is then found by the write that fails).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/error.h"
#include "sync/proto/manifest.h"

namespace kestrin::sync {

// The unpacked client is taken to need this many times its archive's size.
// Game data compresses about 2:1 to 3:1 with zstd; the larger figure errs on
// the side of asking for room the player has rather than failing half-way.
inline constexpr std::uint64_t UNPACKED_CLIENT_FACTOR = 3;
// What a folder takes on the disk besides its files: one block of the usual
// file systems, so that a client of many folders is not taken for free.
inline constexpr std::uint64_t FOLDER_DISK_BYTES = 4096;

// The most the data folder grows while `packs` are fetched one after another:
// each new file sits beside the copy it replaces until it is renamed over it,
// and what a `{name}.download` already holds is not fetched again.
std::uint64_t space_for_packs(const std::vector<proto::DataPack>& packs,
                              const std::filesystem::path& data_dir);

// The archive and, beside it while it is unpacked, the new client next to the
// installed one: (1 + UNPACKED_CLIENT_FACTOR) × the archive's download size.
std::uint64_t space_for_client(const proto::GameRelease& release);

// The bytes a disk must still take and the folder that names it to the player.
struct SpaceNeed {
    std::filesystem::path folder;
    std::uint64_t bytes = 0;
};

// Fails with not_enough_space_message for the first need its disk cannot
// meet. A disk whose free space cannot be learned is not held against the run.
using FreeSpace = std::function<Expected<std::uint64_t>(const std::filesystem::path&)>;
Status check_free_space(const std::vector<SpaceNeed>& needs, const FreeSpace& free_space);

// "No hay espacio suficiente en el disco: libera espacio o … (… {folder}: hacen
// falta 3,1 GB y hay 1,2 GB libres)": what to do first, the figures after.
std::string not_enough_space_message(const std::filesystem::path& folder, std::uint64_t needed,
                                     std::uint64_t available);

// "No se puede escribir en una carpeta del juego: elige otra … ({folder}:
// {error})": a folder of the run that cannot be created or written, what the
// player can do about it, then which folder and the system's reason.
std::string unwritable_folder_message(const std::filesystem::path& folder,
                                      const std::error_code& error);

// The free space as the storage layer reports it, the error as text.
Expected<std::uint64_t> disk_free_space(const std::filesystem::path& folder);

}  // namespace kestrin::sync
