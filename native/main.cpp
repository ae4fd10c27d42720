#include <cstdio>
#include <cstdlib>

#include "host/run.h"
#include "native/vector_level.h"

namespace {

// The dynamic loader calls the executable's .preinit_array entries before the
// initialisers of any library (the C++ runtime's locale set-up among them) and
// before the executable's own: the earliest moment a break can be ours.
void handleBreaksFromTheStart(int, char**, char**) { host::installHostSignalHandlers(); }
using StartFunction = void (*)(int, char**, char**);
[[gnu::section(".preinit_array"), gnu::used]] StartFunction handleBreaksEntry = handleBreaksFromTheStart;

}  // namespace

int main(int argc, char** argv) {
    // A break at any moment from here on ends the run cleanly.
    host::installHostSignals();
    if (!native::chooseVectorLevel()) return 2;
    const int code = host::runMain(argc, argv);
    // A run that a signal ended ends the process by it, as the one who sent it expects.
    host::endAsSignalled();
    return code;
}
