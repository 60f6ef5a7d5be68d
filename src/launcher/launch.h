#pragma once
// Starting the game client with the session and the game settings.

#include <string>

#include "platform/error.h"

namespace kestrin::launcher {

// Starts the game without waiting for it. Fails with a Spanish message ready for display.
Status launch_game(const std::string& token);

}  // namespace kestrin::launcher
