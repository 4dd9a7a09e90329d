// The game's entry point: the whole program runs in main_run (start-up,
// main loop, shut-down); this file only hands over the command line.
#include "frontend/main.h"

int main(int argc, char **argv) {
    return main_run(argc, argv);
}
