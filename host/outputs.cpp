/*
 * Records what a run leaves on the host: numbered pictures of the monitor, a log of port accesses
 * and a final dump of video memory. start checks the requested paths and only then hooks the
 * machine, whose callbacks drive snapshot and onTraceEntry while the program runs. beginRun
 * empties the log between runs, and finish closes it, writes the dump and turns stored failures
 * into messages. A failure during a run sets failed_ and calls onFailure once; its text waits for
 * finish.
 */
#include "host/outputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/console_text.h"

namespace host {

namespace {

// The default error is errno as it stands at the call, so a caller that makes other library calls
// in between passes a saved value, as finish does.
std::string systemError(const std::string& what, const std::string& path, int error = errno) {
    return what + " " + escapeForMessage(path) + ": " + std::strerror(error);
}

std::string exitNote() { return " (exit " + std::to_string(outputFailure) + ")"; }

}  // namespace

// Scans once, left to right, so "s%d.png" with 3 gives "s3.png" and "%%d" gives "%3"; a lone "%"
// at the end is copied as it is.
std::string snapshotName(const std::string& pattern, int count) {
    std::string name;
    const std::string number = std::to_string(count);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern.compare(i, 2, "%d") == 0) {
            name += number;
            ++i;
        } else {
            name += pattern[i];
        }
    }
    return name;
}

// The machine is held by reference and the destructor still touches it, so it must outlive this
// object.
RunOutputs::RunOutputs(machine::Machine& m, const OutputFiles& files, bool keepFrames)
    : machine_(m), files_(files), keepFrames_(keepFrames) {}

RunOutputs::~RunOutputs() {
    // The hooks carry this object's address and must not outlast it; started_ is set only once
    // they are in place.
    if (started_) {
        machine_.beforeConsoleKeyRead = nullptr;
        machine_.hardware.beforeMonitorSwitch = nullptr;
        machine_.hardware.monitorSwitchContext = nullptr;
        machine::PortTrace& trace = machine_.hardware.trace();
        if (trace.sinkContext == this) {
            trace.sink = nullptr;
            trace.sinkContext = nullptr;
            trace.enabled = false;
        }
    }
    if (trace_) std::fclose(trace_);
}

bool canWriteAt(const std::string& path, const char* what, std::string& error) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error =
                std::string("cannot write ") + what + " " + escapeForMessage(path) + ": it is a directory";
            return false;
        }
        if (::access(path.c_str(), W_OK) != 0) {
            error = systemError(std::string("cannot write ") + what, path);
            return false;
        }
        return true;
    }
    // The file isn't there yet, so its directory decides: "out/a.png" gives "out", "/a.png" gives
    // "/", "a.png" gives ".".
    std::size_t slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = std::string("cannot write ") + what + " " + escapeForMessage(path) +
                ": there is no directory " + escapeForMessage(directory);
        return false;
    }
    // Making a new entry in a directory takes both write and search permission.
    if (::access(directory.c_str(), W_OK | X_OK) != 0) {
        error = systemError(std::string("cannot write ") + what, path) + " (in " +
                escapeForMessage(directory) + ")";
        return false;
    }
    return true;
}

// finish sets failed_ directly instead of coming here: the callback runCommand installs refers to
// a local of that function, which has returned by then.
void RunOutputs::fail() {
    if (failed_) return;
    failed_ = true;
    if (onFailure) onFailure();
}

bool RunOutputs::start(std::string& error) {
    // Only the name of number 1 is tested; a later snapshot that can't be written shows up in
    // snapshot().
    if (!files_.snapshot.empty() && !canWriteAt(snapshotName(files_.snapshot, 1), "snapshot", error))
        return false;
    if (!files_.dumpVram.empty() && !canWriteAt(files_.dumpVram, "the video memory to", error)) return false;
    if (!files_.tracePorts.empty()) {
        if (!canWriteAt(files_.tracePorts, "the port trace", error)) return false;
        // Opening with "w" empties an existing file, so this comes after the other paths have been
        // accepted.
        trace_ = std::fopen(files_.tracePorts.c_str(), "w");
        if (!trace_) {
            error = systemError("cannot write the port trace", files_.tracePorts);
            return false;
        }
        machine::PortTrace& trace = machine_.hardware.trace();
        trace.enabled = true;
        trace.sink = onTraceEntry;
        trace.sinkContext = this;
    }
    if (keepFrames_ || !files_.snapshot.empty()) {
        machine_.beforeConsoleKeyRead = [this] { snapshot(); };
        machine_.hardware.beforeMonitorSwitch = onMonitorSwitch;
        machine_.hardware.monitorSwitchContext = this;
    }
    started_ = true;
    return true;
}

void RunOutputs::onMonitorSwitch(machine::MonitorPicture from, machine::MonitorPicture, void* context) {
    if (from == machine::MonitorPicture::Accelerator) static_cast<RunOutputs*>(context)->snapshot();
}

void RunOutputs::onTraceEntry(const machine::TraceEntry& entry, void* context) {
    auto* self = static_cast<RunOutputs*>(context);
    using Kind = machine::TraceEntry::Kind;
    if (entry.kind == Kind::In || entry.kind == Kind::Out || entry.kind == Kind::InWord) {
        if (!self->traceFailed_) {
            std::string line = machine::formatTraceEntry(entry);
            line += '\n';
            // The stream is buffered, so a full disk may go unnoticed here and appear only at the
            // flush in beginRun or the close in finish.
            self->traceFailed_ = std::fwrite(line.data(), 1, line.size(), self->trace_) != line.size();
            if (self->traceFailed_) {
                // Kept because later calls overwrite errno long before finish words the message.
                self->traceErrno_ = errno;
                self->fail();
            }
        }
    }
    // The file is the record; the machine need not keep it as well.
    self->machine_.hardware.trace().entries.clear();
}

void RunOutputs::snapshot() {
    // Counts before drawing, so numbers start at 1, and a picture that fails to be written still
    // uses up its number.
    ++count_;
    machine::Frame frame = machine_.hardware.renderMonitor();
    if (!files_.snapshot.empty()) {
        std::string error;
        // The first failure is reported; the rest would only repeat it.
        if (!writePng(snapshotName(files_.snapshot, count_), frame, error) && snapshotErrors_.empty()) {
            snapshotErrors_ = error;
            fail();
        }
    }
    // Moved last, since writePng above still needs the frame.
    if (keepFrames_) last_ = std::move(frame);
}

void RunOutputs::beginRun() {
    if (!trace_ || traceFailed_) return;
    // Rewritten from its start; a device such as /dev/null cannot be cut, and needs not be.
    if (std::fflush(trace_) != 0) {
        traceFailed_ = true;
        traceErrno_ = errno;
        fail();
        return;
    }
    // Cutting the file leaves its position alone: after 500 bytes, the next line would land at
    // offset 500 behind a gap of zeros without the rewind. The flush above keeps the last run's
    // buffered lines from arriving after the cut.
    if (::ftruncate(::fileno(trace_), 0) == 0) std::rewind(trace_);
}

void RunOutputs::finish(std::string& errors) {
    if (!started_) return;
    if (!snapshotErrors_.empty()) errors += "mosaika: " + snapshotErrors_ + exitNote() + "\n";
    if (trace_) {
        errno = traceErrno_;
        bool failed = traceFailed_;
        // Closing writes the last buffered lines and so can fail itself; an earlier failure keeps
        // its own error number.
        if (std::fclose(trace_) != 0 && !failed) {
            failed = true;
            traceErrno_ = errno;
        }
        trace_ = nullptr;
        if (failed) {
            errors +=
                "mosaika: " + systemError("cannot write the port trace", files_.tracePorts, traceErrno_) +
                exitNote() + "\n";
            failed_ = true;
        }
    }
    // onTraceEntry writes through trace_ without testing it for null, so the sink has to go now
    // that the file is closed.
    machine::PortTrace& trace = machine_.hardware.trace();
    if (trace.sinkContext == this) {
        trace.sink = nullptr;
        trace.sinkContext = nullptr;
        trace.enabled = false;
    }
    if (!files_.dumpVram.empty() && machine_.hardware.hasBoard()) {
        std::span<const uint8_t> memory = machine_.hardware.videoMemory();
        std::FILE* file = std::fopen(files_.dumpVram.c_str(), "wb");
        bool ok = file && std::fwrite(memory.data(), 1, memory.size(), file) == memory.size();
        // Saved before fclose, which may change errno; the close's own error counts only if the
        // write went well.
        int error = errno;
        if (file && std::fclose(file) != 0 && ok) {
            ok = false;
            error = errno;
        }
        if (!ok) {
            errors += "mosaika: " + systemError("cannot write the video memory to", files_.dumpVram, error) +
                      exitNote() + "\n";
            failed_ = true;
        }
    }
}

}  // namespace host
