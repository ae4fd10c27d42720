#include "host/run.h"

#include <cstdio>
#include <memory>

#include "driver/driver.h"
#include "machine/machine.h"

namespace host {

namespace {

void printToStdout(const char* bytes, std::size_t count, void*) { std::fwrite(bytes, 1, count, stdout); }

int runViewer(machine::Machine& m, const std::vector<std::string>& viewerWords) {
    std::vector<const char*> argv;
    argv.push_back("MOSAIKA");
    for (auto& w : viewerWords) argv.push_back(w.c_str());
    machine::setCurrent(&m);
    int code = 0;
    try {
        mosaikaMain(static_cast<int>(argv.size()), argv.data());
    } catch (const machine::ProcessEnd& end) {
        code = end.exitCode;
    }
    m.dos.closeAll();
    m.farHeap.releaseAll();
    machine::setCurrent(nullptr);
    return code;
}

}  // namespace

int runMain(int argc, char** argv) {
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
    machine::MachineConfig config;
    machine::Machine m(config);
    m.keepConsoleOutput = false;
    m.consoleSink = printToStdout;
    int code = runViewer(m, words);
    std::fflush(stdout);
    return code;
}

InProcessResult runInProcess(const std::vector<std::string>& words) {
    machine::MachineConfig config;
    machine::Machine m(config);
    InProcessResult result;
    result.exitCode = runViewer(m, words);
    result.console = m.consoleOutput;
    return result;
}

}  // namespace host
