// Running the whole program on a hand-made stream, for the marker and table tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/run.h"
#include "tests/support/jpeg_builder.h"

namespace jpegtest {

inline const std::string banner = "MOSAIKA for PC98+CL-GD54xx  Ver 1.03\n";

// The stream written as `name` in the current directory and shown with -w0 and the options.
inline host::InProcessResult runOn(const std::string& bytes, std::vector<std::string> options = {},
                                   const std::string& name = "f.jpg") {
    writeFile(name, bytes);
    options.insert(options.begin(), "-w0");
    options.push_back(name);
    return host::runInProcess(options);
}

// What the program prints after the banner and the file-name line.
inline std::string afterName(const host::InProcessResult& r, const std::string& name = "f.jpg") {
    const std::string head = banner + sj("ファイル名 = " + name + "\n");
    EXPECT_EQ(r.console.substr(0, head.size()), head);
    return r.console.size() >= head.size() ? r.console.substr(head.size()) : r.console;
}

}  // namespace jpegtest
