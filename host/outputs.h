// What a run leaves besides the console: PNG snapshots of the monitor, the
// raw video memory at the end, and the record of every port access.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "machine/monitor.h"

namespace host {

// The files the machine options ask for; an empty name asks for nothing.
struct OutputFiles {
    std::string snapshot;    // --snapshot: a "%d" in it becomes the snapshot's number
    std::string dumpVram;    // --dump-vram
    std::string tracePorts;  // --trace-ports
};

// False when this host was built without libpng.
bool snapshotsAvailable();

// The name of snapshot number `count` (from 1): every "%d" of the pattern
// becomes the decimal count; without one every snapshot has the same name.
std::string snapshotName(const std::string& pattern, int count);

// The frame as an 8-bit RGB PNG of its own size. False with an English message.
bool writePng(const std::string& path, const machine::Frame& frame, std::string& error);

// Watches one machine for the length of one run of the program: a snapshot
// just before every console key read and every switch of the monitor away from
// the accelerator picture, the port accesses streamed into the trace file, and
// the video memory written out when the run is over.
class RunOutputs {
   public:
    // keepFrames: remember the last snapshot's frame even when no file is asked for.
    RunOutputs(machine::Machine& m, const OutputFiles& files, bool keepFrames);
    ~RunOutputs();
    RunOutputs(const RunOutputs&) = delete;
    RunOutputs& operator=(const RunOutputs&) = delete;

    // Opens the trace file. False with an English message; nothing is hooked then.
    bool start(std::string& error);
    // After the program has ended, however it ended: the trace file is closed and
    // the video memory dumped. English messages for what could not be written.
    void finish(std::string& errors);

    int snapshotCount() const { return count_; }
    const machine::Frame& lastSnapshot() const { return last_; }

   private:
    void snapshot();
    static void onMonitorSwitch(machine::MonitorPicture from, machine::MonitorPicture to, void* context);
    static void onTraceEntry(const machine::TraceEntry& entry, void* context);

    machine::Machine& machine_;
    OutputFiles files_;
    bool keepFrames_;
    bool started_ = false;
    int count_ = 0;
    machine::Frame last_;
    std::string snapshotErrors_;
    std::FILE* trace_ = nullptr;
    bool traceFailed_ = false;
};

}  // namespace host
