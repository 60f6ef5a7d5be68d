#include "sync/client_install.h"

#include <expected>
#include <filesystem>

#include "config/client_record.h"
#include "config/download_root.h"
#include "platform/diagnostics.h"
#include "platform/paths.h"
#include "platform/portable_names.h"
#include "storage/durable_tree.h"
#include "storage/durable_write.h"
#include "storage/reading.h"
#include "sync/client_patch.h"
#include "sync/download.h"
#include "sync/extract.h"
#include "sync/space_check.h"
#include "unpack/tree_writer.h"

namespace kestrin::sync {
namespace {

namespace fs = std::filesystem;
using unpack::ExtractError;

// Clean-up never fails an install. Archives may hold read-only folders, which
// keep their contents from being removed; make the tree writable and try again.
void remove_tree(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (!ec || !fs::exists(fs::symlink_status(path, ec))) return;
    for (auto it = fs::recursive_directory_iterator(path, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
}

void remove_file(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

bool is_plain_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

// The client folder without a trailing separator: "/games/client/" names the
// same folder as "/games/client", whose parent is "/games"; "client" lies in
// the working folder. Nothing for a folder without a parent.
std::optional<fs::path> folder_itself(fs::path folder) {
    while (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
    // A bare relative name ("client") lies in the working folder, its parent.
    if (folder.has_filename() && !folder.has_parent_path()) folder = fs::path(".") / folder;
    if (!folder.has_parent_path() || folder.parent_path() == folder) return std::nullopt;
    return folder;
}

bool is_empty_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_empty(path, ec) && !ec;
}

// Whether the install may replace what is at `install_dir`: nothing, an empty
// folder, or a folder holding our marker (left in every client folder the
// install puts in place, so a later install knows the folder is ours even when
// its record was never written) or a client record that reads. A link, a file,
// or a folder of someone else's files is not ours to delete.
bool may_replace(const fs::path& install_dir) {
    std::error_code ec;
    const auto status = fs::symlink_status(install_dir, ec);
    if (!fs::exists(status)) return true;
    if (!fs::is_directory(status)) return false;
    if (is_empty_folder(install_dir)) return true;
    const config::ClientFolder folder{install_dir};
    if (is_plain_file(folder.marker())) return true;
    return is_plain_file(folder.record()) && config::read_client(install_dir).has_value();
}

std::string not_ours_message(const fs::path& install_dir) {
    return "La carpeta del cliente contiene archivos que no instaló el launcher: vacíala o elige "
           "otra carpeta de descargas en Ajustes. No se ha tocado nada. (" +
           platform::path_display(install_dir) + ")";
}

// The last "/"-separated segment of the archive path; "client-archive" when empty.
std::string archive_file_name(const std::string& archive_path) {
    const auto slash = archive_path.rfind('/');
    std::string name = slash == std::string::npos ? archive_path : archive_path.substr(slash + 1);
    return name.empty() ? std::string("client-archive") : name;
}

// Copies into `staging` whatever `installed` holds that the new build has no
// entry for, through the extractor's tree writer (nothing outside the
// staging folder, never through a link). What it refuses is left behind and
// said in one line each; clean-up of a repair never fails it.
void carry_over_other_files(const fs::path& installed, const fs::path& staging) {
    auto tree = unpack::TreeWriter::open(
        staging, unpack::Policy{.hard_links = false, .symbolic_links = true});
    if (!tree) return;
    const auto left_behind = [](const std::string& name, const std::string& why) {
        platform::write_diagnostic_line("[sync] repair leaves '" +
                                        platform::name_for_message(name) + "' behind: " + why);
    };
    std::error_code ec;
    fs::recursive_directory_iterator it(installed, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name =
            platform::path_display(it->path().lexically_relative(installed).generic_string());
        std::error_code status_ec;
        const auto status = it->symlink_status(status_ec);
        const fs::path there = staging / it->path().lexically_relative(installed);
        if (fs::exists(fs::symlink_status(there, status_ec))) {
            // The build's own: what lies below a folder of both is looked at in turn.
            if (!(fs::is_directory(status) &&
                  fs::is_directory(fs::symlink_status(there, status_ec)))) {
                it.disable_recursion_pending();
            }
            continue;
        }
        Status carried;
        if (fs::is_symlink(status)) {
            const fs::path target = fs::read_symlink(it->path(), status_ec);
            carried = status_ec ? fail(system_error_text(status_ec))
                                : tree->add_symbolic_link(
                                      name, platform::path_display(target.generic_string()));
        } else if (fs::is_directory(status)) {
            carried = tree->add_folder(name);
        } else if (fs::is_regular_file(status)) {
            const bool executable =
                (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
            auto out = tree->add_file(name, executable);
            if (!out) {
                carried = fail(out.error());
            } else {
                carried =
                    storage::read_chunks(it->path(), [&](std::span<const char> bytes) -> Status {
                        if (auto written = out->write(bytes); !written) {
                            return fail(system_error_text(written.error()));
                        }
                        return {};
                    });
                if (auto closed = out->close(); carried && !closed) {
                    carried = fail(system_error_text(closed.error()));
                }
                // The game and the player may go by when a file was last changed.
                if (carried) {
                    const auto changed = fs::last_write_time(it->path(), status_ec);
                    if (!status_ec) fs::last_write_time(there, changed, status_ec);
                }
            }
        } else {
            carried = fail("neither a file, a folder nor a link");
        }
        if (!carried) {
            left_behind(name, carried.error());
            if (fs::is_directory(status)) it.disable_recursion_pending();
        }
    }
    if (auto finished = tree->finish(); !finished) left_behind("a link", finished.error());
}

// A client the launcher put in place: recorded, or marked (a run that ended
// between the swap and the record).
bool installed_by_us(const config::ClientFolder& folder) {
    return is_plain_file(folder.marker()) || config::read_client_version(folder.path).has_value();
}

// Downloads the whole archive, checks it and unpacks it into the empty staging folder.
std::expected<void, ClientInstallOutcome> download_and_unpack(
    net::HttpClient& client, const std::string& url, const proto::GameRelease& release,
    const config::ClientFolder& folder, const fs::path& download_file, const StatusSink& sink) {
    using Outcome = ClientInstallOutcome;
    const fs::path staging_dir = folder.staging();
    const fs::path parent = folder.path.parent_path();
    auto digest = download_to_file(
        client,
        {url, download_file, GAME_CLIENT_NAME, release.checksum_blake3, release.download_size},
        sink);
    // A download that failed cleaned up after itself, keeping what a later run can continue.
    if (!digest) {
        return std::unexpected(digest.error().server_side()
                                   ? Outcome::server_unavailable(digest.error().message)
                                   : Outcome::install_failed(digest.error().message));
    }
    if (*digest != release.checksum_blake3) {
        discard_partial(download_file);
        return std::unexpected(
            Outcome::install_failed("checksum mismatch for game client: expected " +
                                    release.checksum_blake3 + " got " + *digest));
    }

    sink(Installing{GAME_CLIENT_NAME});

    remove_tree(staging_dir);
    std::error_code ec;
    fs::create_directories(staging_dir, ec);
    if (ec)
        return std::unexpected(
            Outcome::install_failed("creating staging dir: " + system_error_text(ec)));

    if (auto extracted = extract_archive(download_file, staging_dir, Unpacking::ToFlush);
        !extracted) {
        remove_tree(staging_dir);
        remove_file(download_file);
        const ExtractError& problem = extracted.error();
        return std::unexpected(Outcome::install_failed(
            problem.disk_full ? disk_full_message(parent, problem.message) : problem.message));
    }
    remove_file(download_file);
    return {};
}

}  // namespace

ClientInstallOutcome update_game_client(const std::string& releases_host,
                                        const std::optional<fs::path>& client_folder,
                                        const proto::GameRelease& release, net::HttpClient& client,
                                        const StatusSink& sink,
                                        const ClientInstallOptions& options) {
    const FetchSizeKnown& fetch_size_known = options.fetch_size_known;
    using Outcome = ClientInstallOutcome;

    if (!client_folder) {
        return Outcome::install_failed("could not determine client install directory");
    }
    const auto usable = folder_itself(*client_folder);
    if (!usable) return Outcome::install_failed("invalid client install directory");
    const fs::path& install_dir = *usable;
    const fs::path parent = install_dir.parent_path();
    // Checked before anything is downloaded: a folder that is not ours is never touched.
    if (!may_replace(install_dir)) return Outcome::install_failed(not_ours_message(install_dir));
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return Outcome::install_failed("creating install parent: " + system_error_text(ec));

    const std::string archive_name = archive_file_name(release.archive_path);
    // The name comes from the manifest and becomes a file name beside the client.
    if (!platform::is_local_name(archive_name)) {
        return Outcome::install_failed("invalid archive file name '" +
                                       platform::name_for_message(archive_name) +
                                       "' in the game release");
    }
    const config::ClientFolder folder{install_dir};
    const fs::path download_file = folder.download(archive_name);
    const fs::path staging_dir = folder.staging();
    const fs::path old_dir = folder.old();
    const std::string url = releases_host + "/" + release.archive_path;

    // A client of ours (recorded, or marked: a run that ended between the
    // swap and the record) is patched from the release's client index,
    // fetching only the chunks it lacks; any doubt falls back to the whole
    // archive, once, said in one line. A whole download an earlier run left
    // halfway goes on instead.
    bool staged = false;
    const bool patch_first =
        installed_by_us(folder) && !can_continue(download_file, release.checksum_blake3);
    if (patch_first) {
        std::string reason;
        if (release.client_index_blake3.empty()) {
            reason = "the release has no client index";
        } else {
            remove_tree(staging_dir);
            fs::create_directories(staging_dir, ec);
            if (ec)
                return Outcome::install_failed("creating staging dir: " + system_error_text(ec));
            auto patched = patch_client(client, url, release, folder, sink, fetch_size_known);
            if (patched) {
                staged = true;
                if (options.patched) options.patched(*patched);
            } else if (patched.error().local) {
                remove_tree(staging_dir);
                return Outcome::install_failed(patched.error().message);
            } else {
                reason = patched.error().message;
            }
        }
        if (!staged) {
            remove_tree(staging_dir);
            remove_file(folder.fetched_chunks());
            if (fetch_size_known) fetch_size_known(release.download_size);
            platform::write_diagnostic_line("[sync] client patch not used (" + reason +
                                            "); downloading the whole archive");
            // The run counted only the patch's room; the whole archive needs its own.
            if (auto room =
                    check_free_space({{parent, space_for_client(release)}}, disk_free_space);
                !room) {
                return Outcome::install_failed(room.error());
            }
        }
    }
    if (!staged) {
        if (auto unpacked = download_and_unpack(client, url, release, folder, download_file, sink);
            !unpacked) {
            return unpacked.error();
        }
    }
    if (options.keep_other_files) carry_over_other_files(install_dir, staging_dir);
    // Renamed over whatever the archive put under that name, never written through it.
    if (auto marked =
            storage::write_file_atomically(config::ClientFolder{staging_dir}.marker(), "");
        !marked) {
        remove_tree(staging_dir);
        return Outcome::install_failed("marking the client folder: " +
                                       system_error_text(marked.error()));
    }
    // Every file and folder of the new build is on the disk before the renames
    // that put it in place: a power cut then finds the old client or the new
    // one whole, never a new one with files the disk never got.
    if (auto flushed = storage::flush_tree(staging_dir); !flushed) {
        remove_tree(staging_dir);
        const std::string detail = "flushing the unpacked client to the disk: " +
                                   platform::path_display(flushed.error().path) + ": " +
                                   system_error_text(flushed.error().error);
        // A disk may only find it is full when the data it put off writing is flushed.
        return Outcome::install_failed(storage::is_disk_full(flushed.error().error)
                                           ? disk_full_message(parent, detail)
                                           : detail);
    }
    remove_tree(old_dir);

    const bool had_client = fs::exists(fs::symlink_status(install_dir, ec));
    if (had_client) {
        if (auto moved = storage::move_folder(install_dir, old_dir); !moved) {
            // Left behind, the staged copy would count against the next run's space check.
            remove_tree(staging_dir);
            return Outcome::install_failed("archiving old client: " +
                                           system_error_text(moved.error()));
        }
    }
    // Back to the client there was before (none, on a first install).
    const auto put_old_client_back = [&] {
        if (had_client) (void)storage::move_folder(old_dir, install_dir);
    };
    if (auto moved = storage::move_folder(staging_dir, install_dir); !moved) {
        put_old_client_back();
        remove_tree(staging_dir);
        return Outcome::install_failed("installing client: " + system_error_text(moved.error()));
    }
    // The old client stays until the new one is recorded, so that a record
    // that cannot be written leaves the player the client and record they had.
    const auto take_new_client_out = [&] {
        if (storage::move_folder(install_dir, staging_dir)) {
            put_old_client_back();
            remove_tree(staging_dir);
        }
    };
    // Nothing is recorded of a swap the disk may not keep.
    if (auto flushed = storage::flush_folder(parent); !flushed) {
        take_new_client_out();
        return Outcome::install_failed(
            "flushing " + platform::path_display(parent) +
            " to the disk after installing the client: " + system_error_text(flushed.error()));
    }
    if (auto recorded = config::write_client(install_dir, release.version, release.executable);
        !recorded) {
        take_new_client_out();
        return Outcome::install_failed("recording the installed client: " + recorded.error());
    }
    remove_tree(old_dir);
    // Kept until now so that a patch interrupted before the swap goes on from them.
    remove_file(folder.fetched_chunks());
    return Outcome::installed();
}

bool will_try_client_patch(const std::optional<fs::path>& client_folder,
                           const proto::GameRelease& release) {
    if (!client_folder || release.client_index_blake3.empty()) return false;
    const auto install_dir = folder_itself(*client_folder);
    if (!install_dir) return false;
    const config::ClientFolder folder{*install_dir};
    const std::string archive_name = archive_file_name(release.archive_path);
    return platform::is_local_name(archive_name) && installed_by_us(folder) &&
           !can_continue(folder.download(archive_name), release.checksum_blake3);
}

std::optional<fs::path> client_parent_folder(const fs::path& client_folder) {
    const auto folder = folder_itself(client_folder);
    if (!folder) return std::nullopt;
    std::error_code ec;
    fs::path parent = fs::absolute(folder->parent_path(), ec);
    if (ec) return std::nullopt;
    parent = parent.lexically_normal();
    // "/games/." normalises to "/games/": the same folder, named without the separator.
    if (!parent.has_filename() && parent.has_relative_path()) parent = parent.parent_path();
    return parent;
}

void restore_interrupted_swap(const std::optional<fs::path>& client_folder) {
    const auto install_dir = client_folder ? folder_itself(*client_folder) : std::nullopt;
    if (!install_dir) return;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(*install_dir, ec))) return;
    const fs::path old_dir = config::ClientFolder{*install_dir}.old();
    // Only a client the launcher put in place (its mark or a record that
    // reads) goes back; anything else under that name stays where it is.
    if (!fs::is_directory(fs::symlink_status(old_dir, ec)) || is_empty_folder(old_dir) ||
        !may_replace(old_dir)) {
        return;
    }
    (void)storage::move_folder(old_dir, *install_dir);
}

void clear_finished_install(const std::optional<fs::path>& client_folder) {
    const auto install_dir = client_folder ? folder_itself(*client_folder) : std::nullopt;
    if (!install_dir) return;
    const config::ClientFolder folder{*install_dir};
    std::error_code ec;
    if (!config::read_client_version(*install_dir)) return;
    // The old client is only ever ours (it was moved aside from the client
    // folder) but is checked like one before it is deleted.
    if (fs::is_directory(fs::symlink_status(folder.old(), ec)) && may_replace(folder.old())) {
        remove_tree(folder.old());
    }
    if (is_plain_file(folder.fetched_chunks())) remove_file(folder.fetched_chunks());
}

}  // namespace kestrin::sync
