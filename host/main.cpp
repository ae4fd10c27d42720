#include "host/run.h"

int main(int argc, char** argv) {
    // Before anything else: a break at any moment from here on ends the run cleanly.
    host::installHostSignals();
    return host::runMain(argc, argv);
}
