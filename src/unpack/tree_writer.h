#pragma once
// Places the entries of one archive into its destination folder, keeping
// every rule about what may be created where (see extract.h). Entry names are
// the archive's own UTF-8 names; messages name the entry. The extractor
// uses it, and so does anything else that builds a client tree from names
// that came from outside (a client patch), so that the rules live here once.

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "storage/file.h"
#include "unpack/extract.h"

namespace kestrin::unpack {

class TreeWriter {
  public:
    // `destination` must be an existing folder.
    static Expected<TreeWriter> open(const std::filesystem::path& destination,
                                     const Policy& policy);

    Status add_folder(std::string_view name);
    // Creates the file (and any missing folders above it) for the caller to fill.
    Expected<storage::File> add_file(std::string_view name, bool executable);
    // `target` names a regular file added before.
    Status add_hard_link(std::string_view name, std::string_view target);
    // Checks what can be checked now; the link itself is made by finish().
    Status add_symbolic_link(std::string_view name, std::string_view target);
    // Makes the symbolic links, in archive order, once nothing else will be
    // created: what each target passes through is then final.
    Status finish();
    // Whether files are to start their write-back as they are written (Policy).
    bool writes_back_early() const { return policy_.write_back_early; }
    // Whether a failure so far was the disk running out of room.
    bool ran_out_of_space() const { return ran_out_of_space_; }

  private:
    using Components = std::vector<std::string>;
    struct PendingLink {
        std::string name;
        Components place;
        Components target;
    };

    TreeWriter(std::filesystem::path root, const Policy& policy)
        : root_(std::move(root)), policy_(policy) {}

    std::filesystem::path path_of(const Components& parts, std::size_t count) const;
    // Makes sure the first `count` components are real folders, creating the missing ones.
    Status ensure_folders(const std::string& name, const Components& parts, std::size_t count);
    Status make_link(const PendingLink& link);
    // Why nothing could be created at `path`: something already has the name, or the system's text.
    std::string creation_problem(const std::filesystem::path& path, const std::error_code& error);
    // The system's text for `error`, noting a full disk.
    std::string system_problem(const std::error_code& error);

    std::filesystem::path root_;
    Policy policy_;
    std::set<std::string> folders_;  // real folders below the root, '/'-joined
    std::set<std::string> files_;    // regular files this archive created, '/'-joined
    std::vector<PendingLink> links_;
    bool ran_out_of_space_ = false;
};

}  // namespace kestrin::unpack
