#pragma once
// The swap of one version for another in an installation's current folder,
// and its repair after an interruption.
//
// The helper swaps in two renames: current/ to previous/, then the unpacked
// update to current/ (and, rolling back, the other way). Windows cannot swap
// two folders in one step, so a kill or a power cut between two renames leaves
// no current/ at all while previous/ is whole. The entry program at the
// installation's root repairs that before it starts current/{program}: a
// start by the installed path always finds a whole version.
//
// Whoever renames the version folders holds the swap lock meanwhile, so that
// a repair never runs into a swap under way.

#include <chrono>
#include <filesystem>
#include <string_view>

#include "platform/error.h"
#include "storage/exclusive_lock.h"

namespace kestrin::update {

// {root}/swap.lock; the file stays, the lock goes with its holder.
inline constexpr std::string_view SWAP_LOCK_FILE = "swap.lock";

// Takes the installation's swap lock, waiting at most `wait` for another
// holder to let it go (a swap takes moments; a crashed holder has let go).
Expected<storage::ExclusiveLock> lock_swap(const std::filesystem::path& root,
                                           std::chrono::milliseconds wait);

// Whether `folder` holds a version that can be started: the program file and
// a valid package descriptor beside it.
bool is_whole_version(const std::filesystem::path& folder, const std::filesystem::path& program);

enum class SwapRepair {
    none_needed,        // current/ holds a whole version
    previous_put_back,  // current/ was missing: the whole previous/ is current/ again
};

// Makes sure current/ holds a whole version: when it is missing and
// previous/ is whole, previous/ becomes current/ again (an interrupted swap
// or roll-back; the update it was about is tried again at a later start).
// Anything else is left as it is: a current/ that is there but not whole,
// or no whole version at all, fails with what was found. The caller holds
// the swap lock.
Expected<SwapRepair> repair_interrupted_swap(const std::filesystem::path& root,
                                             const std::filesystem::path& program);

}  // namespace kestrin::update
