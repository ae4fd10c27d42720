// What a run leaves besides the console: PNG snapshots of the monitor, the
// raw video memory at the end, and the record of every port access.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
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

// A host output written beside its final name and renamed into place once
// whole: nobody sees half a file under that name, and a link planted there is
// replaced, never written through. A device, FIFO or socket at the name (or a
// name under /dev or /proc) is written as it is. An unfinished file is removed
// however the run ends: here, or by removeUnfinishedOutputs on a fatal signal.
class WholeFile {
   public:
    explicit WholeFile(std::string path) : path_(std::move(path)) {}
    ~WholeFile() { discard(); }
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;

    // False with errno.
    bool open();
    std::FILE* file() const { return file_; }
    // Closed and put in place; false with the errno of the failure (nothing left behind then).
    bool finish(int& error);
    // Closed and removed.
    void discard();

   private:
    std::string path_;
    std::string temporary_;  // empty when written in place
    std::FILE* file_ = nullptr;
    int slot_ = -1;
};

// Removes every temporary file of an unfinished output. Only system calls: safe in a signal handler.
void removeUnfinishedOutputs();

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

    // Checks that every file can be made where it is asked for (without making
    // any but the trace, which records from the start) and opens the trace
    // file. False with an English message; nothing is hooked then.
    bool start(std::string& error);
    // Another run of the program on the same machine begins: the trace holds
    // the last run's accesses only. Snapshot numbers go on.
    void beginRun();
    // After the program has ended, however it ended: the trace file is closed and
    // the video memory dumped. English messages for what could not be written.
    void finish(std::string& errors);
    // Something could not be written: the command ends with outputFailure.
    bool failed() const { return failed_; }
    // Called once, at the first failure during a run, to end the run.
    std::function<void()> onFailure;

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
    std::unique_ptr<WholeFile> trace_;
    bool traceFailed_ = false;
    int traceErrno_ = 0;
    bool failed_ = false;
    void fail();
};

// The exit code when a host output cannot be written (sysexits' EX_IOERR).
inline constexpr int outputFailure = 74;

// Whether a file can be made at path: its directory is there and may be
// written, or the file is there and may be written. False with an English
// message naming the path.
bool canWriteAt(const std::string& path, const char* what, std::string& error);

}  // namespace host
