#pragma once
// A small file system of its own (a Linux tmpfs) for tests of a full disk.
// Mounting needs root; elsewhere, or when the mount is refused, `skip_reason`
// says why, and the test skips with it.

#include <cstddef>
#include <filesystem>
#include <string>

namespace kestrin::testing {

class SmallDisk {
  public:
    explicit SmallDisk(std::size_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return skip_reason_.empty(); }
    const std::string& skip_reason() const { return skip_reason_; }
    // The mounted folder.
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
    std::string skip_reason_;
};

}  // namespace kestrin::testing
