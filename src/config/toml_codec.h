#pragma once
// The two TOML documents of this module, parsed into and written from their
// records. Reading goes through our own reader (toml_reader.h); writing is the
// only use of the TOML library, and nothing it throws gets out.

#include <optional>
#include <string_view>

#include "config/client_record.h"
#include "config/session_file.h"
#include "platform/error.h"

namespace kestrin::config::detail {

// The record, or nothing when the text is not UTF-8, not TOML, or holds a
// value of another type where a named table or string belongs.
std::optional<SessionFile> parse_session_document(std::string_view text);
std::optional<ClientFile> parse_client_document(std::string_view text);

// The whole document with every named key in its declared order. Fails when a
// value cannot be stored in TOML (not valid UTF-8) or would not read back as given.
Expected<std::string> format_session_document(const SessionFile& file);
Expected<std::string> format_client_document(const ClientFile& file);

}  // namespace kestrin::config::detail
