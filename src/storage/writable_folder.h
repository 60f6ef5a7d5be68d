#pragma once
// Whether files can be put in a folder, asked the one sure way: by putting
// one there. Permission bits, read-only disks, a file in the folder's place
// and a folder another program holds all answer alike.

#include <filesystem>

#include "storage/byte_sink.h"

namespace kestrin::storage {

// Creates `folder` with its missing parents, then creates, writes, closes and
// removes a small file in it. Nothing is left behind; the system's error
// code when any step fails.
IoStatus ensure_writable_folder(const std::filesystem::path& folder);

}  // namespace kestrin::storage
