#pragma once
// Where written bytes go: a file, or something standing in for one. Errors at
// this level are the system's error codes, so a caller can tell a full disk
// from any other failure and word its message for whoever reads it.

#include <cstdint>
#include <expected>
#include <span>
#include <system_error>

namespace kestrin::storage {

template <class T>
using IoExpected = std::expected<T, std::error_code>;
using IoStatus = std::expected<void, std::error_code>;

inline std::unexpected<std::error_code> io_failure(std::error_code code) {
    return std::unexpected<std::error_code>(code);
}

// The error a full disk (or an exhausted quota) reports on this platform.
bool is_disk_full(const std::error_code& code);

// What write failures default to in fault drills: a full disk.
std::error_code disk_full_error();

class ByteSink {
  public:
    virtual ~ByteSink() = default;
    // Takes every byte or fails; a write that makes no progress is a failure.
    virtual IoStatus write(std::span<const char> bytes) = 0;
};

// The first `limit` bytes reach `inner`; then every write fails with `error`
// (a full disk unless told otherwise). The bytes before the limit are passed
// on even by the write that crosses it, as a disk that fills up does.
class FailAfterBytes final : public ByteSink {
  public:
    FailAfterBytes(ByteSink& inner, std::uint64_t limit, std::error_code error = disk_full_error());

    IoStatus write(std::span<const char> bytes) override;
    std::uint64_t passed() const { return passed_; }

  private:
    ByteSink& inner_;
    std::uint64_t limit_;
    std::error_code error_;
    std::uint64_t passed_ = 0;
};

}  // namespace kestrin::storage
