#include "unpack/tree_writer.h"

#include "platform/paths.h"
#include "platform/portable_names.h"
#include "platform/target.h"
#include "storage/byte_sink.h"
#include "unpack/entry_names.h"

namespace kestrin::unpack {
namespace fs = std::filesystem;
namespace {

using detail::entry_components;
using detail::link_target_components;

std::string joined(const std::vector<std::string>& parts, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) text += '/';
        text += parts[i];
    }
    return text;
}

std::string joined(const std::vector<std::string>& parts) {
    return joined(parts, parts.size());
}

std::string shown(std::string_view name) {
    return "'" + platform::name_for_message(name) + "'";
}

Expected<std::vector<std::string>> place_of(std::string_view name, NameRule rule) {
    auto parts = entry_components(name, rule);
    if (!parts) return fail("entry " + shown(name) + " " + parts.error());
    return parts;
}

Expected<std::vector<std::string>> file_place_of(std::string_view name, NameRule rule) {
    auto parts = place_of(name, rule);
    if (parts && parts->empty()) {
        return fail("entry " + shown(name) + " would replace the destination");
    }
    return parts;
}

bool is_real_folder(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

}  // namespace

Expected<TreeWriter> TreeWriter::open(const fs::path& destination, const Policy& policy) {
    std::error_code ec;
    // The destination itself may lie below links (a temporary folder often
    // does); only what the archive adds below it is judged.
    fs::path root = fs::canonical(destination, ec);
    if (!ec && !fs::is_directory(root, ec)) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) return fail(platform::path_display(destination) + ": " + system_error_text(ec));
    return TreeWriter(std::move(root), policy);
}

fs::path TreeWriter::path_of(const Components& parts, std::size_t count) const {
    fs::path path = root_;
    for (std::size_t i = 0; i < count; ++i) path /= platform::path_from_utf8(parts[i]);
    return path;
}

std::string TreeWriter::creation_problem(const fs::path& path, const std::error_code& error) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(path, ec))) return "is in the archive twice";
    return system_problem(error);
}

std::string TreeWriter::system_problem(const std::error_code& error) {
    if (storage::is_disk_full(error)) ran_out_of_space_ = true;
    return system_error_text(error);
}

Status TreeWriter::ensure_folders(const std::string& name, const Components& parts,
                                  std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::string key = joined(parts, i + 1);
        if (folders_.contains(key)) continue;
        const fs::path path = path_of(parts, i + 1);
        std::error_code ec;
        fs::create_directory(path, ec);
        std::error_code status_error;
        if (ec && !fs::exists(fs::symlink_status(path, status_error))) {
            return fail("creating the folder " + shown(key) + " for " + shown(name) + ": " +
                        system_problem(ec));
        }
        // Whatever was there before must be a folder in its own right: never
        // a link to one, whose target would receive the entry.
        if (!is_real_folder(path)) {
            return fail("entry " + shown(name) + " goes through " + shown(key) +
                        ", which is not a folder");
        }
        folders_.insert(key);
    }
    return {};
}

Status TreeWriter::add_folder(std::string_view name) {
    auto parts = place_of(name, policy_.names);
    if (!parts) return fail(parts.error());
    return ensure_folders(std::string(name), *parts, parts->size());
}

Expected<storage::File> TreeWriter::add_file(std::string_view name, bool executable) {
    auto parts = file_place_of(name, policy_.names);
    if (!parts) return fail(parts.error());
    if (auto folders = ensure_folders(std::string(name), *parts, parts->size() - 1); !folders) {
        return fail(folders.error());
    }
    const fs::path path = path_of(*parts, parts->size());
    std::error_code ec;
    if (fs::exists(fs::symlink_status(path, ec))) {
        return fail("entry " + shown(name) + " is in the archive twice");
    }
    // Created new: never through a link or over anything already there.
    auto file = storage::File::create_new(path);
    if (!file) return fail("creating " + shown(name) + ": " + creation_problem(path, file.error()));
    files_.insert(joined(*parts));
    if (executable) {
        using fs::perms;
        fs::permissions(path, perms::owner_exec | perms::group_exec | perms::others_exec,
                        fs::perm_options::add, ec);
        if (ec) return fail("making " + shown(name) + " executable: " + system_error_text(ec));
    }
    return std::move(*file);
}

Status TreeWriter::add_hard_link(std::string_view name, std::string_view target) {
    if (!policy_.hard_links) return fail("entry " + shown(name) + " is a hard link");
    auto parts = file_place_of(name, policy_.names);
    if (!parts) return fail(parts.error());
    auto target_parts = entry_components(target, policy_.names);
    // Only to a regular file of this archive: never to a link, a folder, or
    // anything that was there before.
    if (!target_parts || !files_.contains(joined(*target_parts))) {
        return fail("hard link " + shown(name) + " does not point at a file unpacked before it");
    }
    if (auto folders = ensure_folders(std::string(name), *parts, parts->size() - 1); !folders) {
        return folders;
    }
    const fs::path path = path_of(*parts, parts->size());
    std::error_code ec;
    fs::create_hard_link(path_of(*target_parts, target_parts->size()), path, ec);
    if (ec) return fail("hard link " + shown(name) + " " + creation_problem(path, ec));
    files_.insert(joined(*parts));
    return {};
}

Status TreeWriter::add_symbolic_link(std::string_view name, std::string_view target) {
    if (!policy_.symbolic_links) return fail("entry " + shown(name) + " is a symbolic link");
    if (!platform::UNPACKS_SYMBOLIC_LINKS) {
        return fail("entry " + shown(name) +
                    " is a symbolic link, which Windows builds never unpack");
    }
    auto parts = file_place_of(name, policy_.names);
    if (!parts) return fail(parts.error());
    auto target_parts = link_target_components(target, policy_.names);
    if (!target_parts) {
        return fail("symbolic link " + shown(name) + " " + target_parts.error());
    }
    // The folders holding the link are real from now on, so whatever later
    // entries bring, the link's own place cannot move.
    if (auto folders = ensure_folders(std::string(name), *parts, parts->size() - 1); !folders) {
        return folders;
    }
    links_.push_back({std::string(name), std::move(*parts), std::move(*target_parts)});
    return {};
}

Status TreeWriter::make_link(const PendingLink& link) {
    const auto leads_out = [&](const std::string& why) {
        return fail("symbolic link " + shown(link.name) + " " + why);
    };
    // Walk the target from the link's folder, one component at a time, on the
    // tree as it is: a ".." may only undo a real folder of the destination,
    // and every component before the last must be such a folder. The last may
    // be anything or nothing: a link there was checked the same way (or will
    // be, when it comes later in the archive), so following it stays inside.
    Components at(link.place.begin(), link.place.end() - 1);
    for (std::size_t i = 0; i < link.target.size(); ++i) {
        const std::string& part = link.target[i];
        if (part == "..") {
            if (at.empty()) return leads_out("points outside the destination");
            at.pop_back();
            continue;
        }
        at.push_back(part);
        const bool last = i + 1 == link.target.size();
        if (last) break;
        const std::string key = joined(at);
        if (!folders_.contains(key)) {
            if (!is_real_folder(path_of(at, at.size()))) {
                return leads_out("points through " + shown(key) +
                                 ", which is not a folder of the archive");
            }
            folders_.insert(key);
        }
    }

    fs::path text;
    for (const std::string& part : link.target) text /= platform::path_from_utf8(part);
    if (text.empty()) text = ".";
    const fs::path path = path_of(link.place, link.place.size());
    std::error_code ec;
    if (fs::exists(fs::symlink_status(path, ec))) {
        return fail("entry " + shown(link.name) + " is in the archive twice");
    }
    // Windows makes folder and file links differently; the target is inside.
    if (fs::is_directory(path_of(at, at.size()), ec)) {
        fs::create_directory_symlink(text, path, ec);
    } else {
        fs::create_symlink(text, path, ec);
    }
    if (ec) return fail("symbolic link " + shown(link.name) + " " + creation_problem(path, ec));
    return {};
}

Status TreeWriter::finish() {
    for (const PendingLink& link : links_) {
        if (auto made = make_link(link); !made) return made;
    }
    links_.clear();
    return {};
}

}  // namespace kestrin::unpack
