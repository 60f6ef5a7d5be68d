#pragma once
// The launcher's start-up and event loop.

#include "sync_worker.h"

namespace kestrin::shell {

// Everything main() does: the update framework's start-up hook, then
// run_launcher. Returns the process's exit status.
int launcher_main(int argc, char** argv);

// Configuration file, window, initial properties, handlers, sync worker,
// event loop. Returns 0 when the loop ends; non-zero after a fatal start-up
// failure, whose error is on standard error. `first_check` is how the start's
// sync checks the packs: the launcher uses the default, the start-to-login
// benchmark also the serial full check, to compare.
int run_launcher(int argc, char** argv, const PackCheck& first_check = {});

}  // namespace kestrin::shell
