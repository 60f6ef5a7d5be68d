#pragma once
// Failures are values: an operation returns its result or a text that says
// what was being done and what went wrong.

#include <expected>
#include <string>
#include <system_error>

namespace kestrin {

template <class T>
using Expected = std::expected<T, std::string>;

// Success or an error text.
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

// The operating system's description of an error, as the platform renders it.
std::string system_error_text(const std::error_code& error);

// The description of the calling thread's last error (errno, or GetLastError on Windows).
std::string last_system_error_text();

}  // namespace kestrin
