/*
 * Hands the arguments to launcher_main and returns its exit status.
 */
#include "launcher_app.h"

int main(int argc, char** argv) {
    return kestrin::shell::launcher_main(argc, argv);
}
