#pragma once
// Internal to storage: the rules of Entry::own_file (file.h) for what the
// system says of the entry itself, shared by the file handle and the file
// facts so that both judge an entry the same way.

#include "storage/byte_sink.h"

#ifndef _WIN32
struct stat;
#endif

namespace kestrin::storage::detail {

#ifdef _WIN32
// For a handle opened on the entry itself (FILE_FLAG_OPEN_REPARSE_POINT). A
// reparse point is refused for writing whatever it is; otherwise only one
// that stands for another name (a symbolic link, a junction, a mount point),
// since a cloud placeholder is still the file.
IoStatus check_own_entry(void* handle, bool writing);
#else
// For what fstat or lstat said of the entry itself.
IoStatus check_own_entry(const struct stat& info, bool writing);
#endif

}  // namespace kestrin::storage::detail
