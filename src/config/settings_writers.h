#pragma once
// The two settings the player changes from the settings page.

#include <string>
#include <string_view>

#include "platform/error.h"

namespace kestrin::config {

// Validates the folder (blank, relative, not writable), creates it and saves
// it as download_dir. Fails with a Spanish message ready for display.
Status write_download_dir(std::string_view value);

// Saves the language code unchanged. Failures are ignored.
void write_language(const std::string& code);

}  // namespace kestrin::config
