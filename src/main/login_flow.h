#pragma once
// From the login page's submit to a running game: remember (or forget) the
// user name, log in on a worker thread, then start the game and end the
// launcher, or show why not.

#include <functional>
#include <string>

#include "app_window.h"
#include "event_loop_poster.h"
#include "platform/error.h"

namespace kestrin::shell {

// The handler of login_requested (runs on the GUI thread).
std::function<void(const std::string& user, const std::string& password)> make_login_handler(
    WeakWindow window, EventLoopPoster poster);

// What the login worker hands back to the GUI thread: the session token or a
// message for the player. Starts the game on success and ends the process.
void handle_login_outcome(const WeakWindow& window, const Expected<std::string>& outcome);

}  // namespace kestrin::shell
