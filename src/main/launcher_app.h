#pragma once
// The launcher's start-up and event loop.

namespace kestrin::shell {

// Everything main() does: the update framework's start-up hook, then
// run_launcher. Returns the process's exit status.
int launcher_main(int argc, char** argv);

// Configuration file, window, initial properties, handlers, sync worker,
// event loop. Returns 0 when the loop ends; non-zero after a fatal start-up
// failure, whose error is on standard error.
int run_launcher(int argc, char** argv);

}  // namespace kestrin::shell
