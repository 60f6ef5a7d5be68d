/*
 * Recognises disk-full errors and simulates them: FailAfterBytes passes bytes to another sink
 * until its limit is used up, then returns the chosen error.
 */
#include "storage/byte_sink.h"

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#endif

namespace kestrin::storage {

bool is_disk_full(const std::error_code& code) {
    if (code == std::errc::no_space_on_device) return true;
#ifdef _WIN32
    // These numbers are Windows codes only in the system category; in another category the same
    // value can mean something else.
    if (code.category() == std::system_category()) {
        return code.value() == ERROR_DISK_FULL || code.value() == ERROR_HANDLE_DISK_FULL;
    }
    return false;
#else
    return code.value() == EDQUOT && (code.category() == std::generic_category() ||
                                      code.category() == std::system_category());
#endif
}

std::error_code disk_full_error() {
    return std::make_error_code(std::errc::no_space_on_device);
}

FailAfterBytes::FailAfterBytes(ByteSink& inner, std::uint64_t limit, std::error_code error)
    : inner_(inner), limit_(limit), error_(error) {}

IoStatus FailAfterBytes::write(std::span<const char> bytes) {
    // With a limit of 10 and 8 already passed, a write of 5 forwards 2 bytes and then fails, while
    // a write of exactly 2 succeeds.
    const std::uint64_t room = limit_ > passed_ ? limit_ - passed_ : 0;
    const std::size_t accepted =
        static_cast<std::size_t>(std::min<std::uint64_t>(room, bytes.size()));
    if (accepted > 0) {
        if (auto written = inner_.write(bytes.first(accepted)); !written) return written;
        passed_ += accepted;
    }
    if (accepted < bytes.size()) return io_failure(error_);
    return {};
}

}  // namespace kestrin::storage
