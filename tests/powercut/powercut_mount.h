#pragma once
// A mount of kestrin-powercut-fs for one test: started on a backing folder,
// told when to freeze and when to cut, unmounted when it goes, even when the
// test fails. See powercut_fs.cpp for the model of the disk.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/error.h"

namespace kestrin::testing {

// Why this machine cannot mount the file system (no /dev/fuse, no right to
// open it, no daemon built), as one line for a skipped test; nothing when it can.
std::optional<std::string> power_cut_unavailable();

class PowerCutMount {
  public:
    // Mounts a view of `backing` (which stays as it is) at `mount_point`, an
    // empty folder. With `freeze_after`, every change after that many
    // operations fails and is lost, as if the power had gone then.
    static Expected<PowerCutMount> start(const std::filesystem::path& backing,
                                         const std::filesystem::path& mount_point,
                                         std::optional<std::uint64_t> freeze_after = {});
    PowerCutMount(PowerCutMount&& other) noexcept;
    PowerCutMount& operator=(PowerCutMount&&) = delete;
    PowerCutMount(const PowerCutMount&) = delete;
    ~PowerCutMount();

    const std::filesystem::path& root() const { return mount_point_; }

    // Operations counted since the start or the last cut.
    std::uint64_t operations() const;
    // Whether the freeze point was reached.
    bool frozen() const;
    // Stops after `n` more operations.
    void freeze_after(std::uint64_t n) const;
    // What a power cut leaves of what was not flushed.
    enum class Loss {
        Everything,   // every change since its flush: names and content
        ContentOnly,  // every name kept as it was, content since its flush lost
    };
    // The power cut: from now on the mount shows what the disk held.
    void cut(Loss loss = Loss::Everything) const;

  private:
    PowerCutMount(std::filesystem::path mount_point, pid_t daemon)
        : mount_point_(std::move(mount_point)), daemon_(daemon) {}
    std::string control_reply() const;
    void control(const std::string& command) const;

    std::filesystem::path mount_point_;
    pid_t daemon_ = -1;
};

}  // namespace kestrin::testing
