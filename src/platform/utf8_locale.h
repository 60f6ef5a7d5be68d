#pragma once
// Libraries that convert file names through the C locale (libarchive) cannot
// read UTF-8 names under the plain "C" locale. While a ScopedUtf8Locale lives,
// the calling thread alone uses C.UTF-8 for character types; other threads are
// untouched. On Windows names are wide and this does nothing.

namespace kestrin::platform {

class ScopedUtf8Locale {
  public:
    ScopedUtf8Locale();
    ~ScopedUtf8Locale();
    ScopedUtf8Locale(const ScopedUtf8Locale&) = delete;
    ScopedUtf8Locale& operator=(const ScopedUtf8Locale&) = delete;

  private:
    void* utf8_ = nullptr;      // locale_t
    void* previous_ = nullptr;  // locale_t
};

}  // namespace kestrin::platform
