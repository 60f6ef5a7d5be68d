#pragma once
// The program's command line.

#include <string>
#include <vector>

namespace kestrin::platform {

// The command line as UTF-8, the program's name first. Windows hands main()
// its arguments in the ANSI code page, which cannot hold every folder name, so
// there they are read again as UTF-16; elsewhere they are argv as it is.
std::vector<std::string> command_line_arguments(int argc, char** argv);

}  // namespace kestrin::platform
