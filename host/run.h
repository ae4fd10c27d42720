// Running the viewer on the emulated machine: the mosaika binary and tests.
#pragma once

#include <string>
#include <vector>

namespace host {

// The mosaika binary: machine options (--...) are taken out, the rest goes to the viewer.
int runMain(int argc, char** argv);

struct InProcessResult {
    int exitCode = -1;
    std::string console;  // the bytes the viewer wrote (Shift-JIS)
    std::string errors;   // the host's own messages (English, UTF-8)
};

// Runs the program in this process with the given words (UTF-8, machine options
// included), as the binary would, keeping the console bytes instead of printing them.
InProcessResult runInProcess(const std::vector<std::string>& words);

}  // namespace host
