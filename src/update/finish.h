#pragma once
// The update helper: the second half of applying an update, run from a copy of
// the launcher's program (with the libraries beside it) in a folder of its own
// in the packages folder once the launcher has ended.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace kestrin::update {

// The helper's command line: APPLY_UPDATE_ARGUMENT root staging-folder program pid.
inline constexpr std::string_view APPLY_UPDATE_ARGUMENT = "--kestrin-update-apply";
// Given, with the helper's process id after it, to the launcher that the
// helper starts: the new version once it is swapped in, or the old one again
// after a failed update.
inline constexpr std::string_view UPDATE_APPLIED_ARGUMENT = "--kestrin-update-applied";
inline constexpr std::string_view UPDATE_FAILED_ARGUMENT = "--kestrin-update-failed";
// The helper's own folder in the packages folder starts with this.
inline constexpr std::string_view HELPER_PREFIX = "update-helper-";

struct FinishRequest {
    std::filesystem::path root;  // the installation
    std::string staging_name;    // the unpacked update, a folder in {root}/packages
    std::string program_name;    // the launcher's program file in the current folder
    std::uint64_t launcher_pid = 0;
};

// The arguments after the program name.
std::vector<std::string> finish_arguments(const FinishRequest& request);
// From the arguments after the program name (the first being APPLY_UPDATE_ARGUMENT).
Expected<FinishRequest> parse_finish_arguments(std::span<const std::string> arguments);

// Waits for the launcher to end, flushes the unpacked update to the disk (every
// file, then every folder), swaps it in for the current folder, keeping the
// old one as {root}/previous, and starts the new launcher with
// UPDATE_APPLIED_ARGUMENT. The old version stays until the new launcher
// confirms its start (confirm_update_started); when it ends before that, or
// cannot be started, or anything before fails, the old version is put back,
// started with UPDATE_FAILED_ARGUMENT, and the reason returned.
Status finish_update(const FinishRequest& request);

// Said by a launcher running from the installation at `installation_root`
// once it has started: the update that put it there worked, so the previous
// version is no longer kept (it is renamed away at once, which is the word
// the helper waits for, then deleted). The leftovers of updates go too
// (remove_update_leftovers); a launcher that the helper started (`helper`:
// its process id) first waits, bounded, for the helper to end when the
// helper's copy cannot be removed while it runs (Windows). Errors are
// ignored: what stays is removed at a later start.
void confirm_update_started(const std::filesystem::path& installation_root,
                            std::optional<std::uint64_t> helper);

// Removes from an installation's packages folder what earlier updates left:
// helper copies no longer running, replaced versions, and downloads or
// unpacked updates abandoned more than a day ago. True when no helper copy is
// left (Windows keeps the program file of a running helper).
bool remove_update_leftovers(const std::filesystem::path& packages_folder);

}  // namespace kestrin::update
