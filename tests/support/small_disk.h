#pragma once
// A small, empty file system of its own for disk-full tests: a tmpfs of a
// given size mounted on a temporary folder, unmounted when it goes. Mounting
// needs root (the test machines run as root); where it cannot be done a
// test skips: if (!disk.mounted()) GTEST_SKIP() << disk.skip_reason();

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "test_support.h"

namespace kestrin::testing {

class SmallDisk {
  public:
    // A disk nobody can write to, not even root: a folder that cannot be written.
    enum class Mode { writable, read_only };

    // Mounts a tmpfs of `bytes` on a fresh folder; `skip_reason()` says why not.
    explicit SmallDisk(std::uint64_t bytes, Mode mode = Mode::writable);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& skip_reason() const { return skip_reason_; }
    const std::filesystem::path& path() const { return mount_point_.path(); }
    std::filesystem::path operator/(std::string_view name) const { return path() / name; }

  private:
    TempDir mount_point_;
    bool mounted_ = false;
    std::string skip_reason_;
};

}  // namespace kestrin::testing
