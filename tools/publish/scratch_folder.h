#pragma once
// An empty folder of our own under the system's temporary folder, removed with
// everything in it when the object goes: where the publisher unpacks an
// archive to look inside it.

#include <filesystem>
#include <string>

namespace kestrin::tools {

class ScratchFolder {
  public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // Empty when no folder could be made; error() then says why.
    const std::filesystem::path& path() const { return path_; }
    const std::string& error() const { return error_; }

  private:
    std::filesystem::path path_;
    std::string error_;
};

}  // namespace kestrin::tools
