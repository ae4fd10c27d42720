/*
 * Puts a run's files on disk, the port trace and the video memory among them, and decides when a
 * snapshot is taken. WholeFile carries the file handling: open makes a temporary file beside the
 * final name, finish renames it into place, and discard removes it. Each temporary is also entered
 * in a fixed table, so that a signal handler can unlink it without touching a std::string.
 * RunOutputs hooks the machine in start, cuts the trace back to empty in beginRun between runs,
 * and reports and lets go in finish. A failure during a run goes through fail, which tells the
 * owner once.
 */
#include "host/outputs.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "host/console_text.h"

namespace host {

namespace {

// The default argument picks up errno at the call, so nothing that may change errno belongs
// between the failing call and this one. Where something does come between, the caller saves the
// number and passes it.
std::string systemError(const std::string& what, const std::string& path, int error = errno) {
    return what + " " + escapeForMessage(path) + ": " + std::strerror(error);
}

std::string exitNote() { return " (exit " + std::to_string(outputFailure) + ")"; }

// The temporary files being written, where a signal handler can reach them.
struct Unfinished {
    // Raised while path names a file to remove. The type is one a signal handler may read while
    // the main flow writes it.
    volatile sig_atomic_t used = 0;
    char path[PATH_MAX] = {};
};
Unfinished unfinished[8];

// Returns the slot to hand to forgetUnfinished, or -1 when the path is too long or all slots are
// taken. The output still works with -1, but then only discard removes its temporary file.
int rememberUnfinished(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int k = 0; k < static_cast<int>(std::size(unfinished)); ++k) {
        if (unfinished[k].used) continue;
        // The name goes in before the flag, since removeUnfinishedOutputs takes a raised flag to
        // mean a complete path. The extra byte is the terminating zero, which is why a path of
        // exactly PATH_MAX bytes is refused above.
        std::memcpy(unfinished[k].path, path.c_str(), path.size() + 1);
        unfinished[k].used = 1;
        return k;
    }
    return -1;
}

void forgetUnfinished(int slot) {
    if (slot >= 0) unfinished[slot].used = 0;
}

// Six letters or digits that no other run and no earlier file of this one chose.
std::string uniqueSuffix() {
    static unsigned counter = 0;
    // The process number separates runs and the counter separates calls within one clock tick. A
    // clash is still possible in six characters; O_EXCL in open detects it and the loop there asks
    // again.
    uint64_t value = static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15u ^
                     static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                     ++counter * 0xBF58476D1CE4E5B9u;
    static constexpr char digits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string suffix;
    for (int k = 0; k < 6; ++k, value /= 62) suffix += digits[value % 62];
    return suffix;
}

// Names the system gives to devices and to files already open, written as they are.
bool isSystemName(const std::string& path) {
    return path.rfind("/dev/", 0) == 0 || path.rfind("/proc/", 0) == 0;
}

}  // namespace

void removeUnfinishedOutputs() {
    for (Unfinished& u : unfinished)
        if (u.used) ::unlink(u.path);
}

// Starts afresh if a file was already open. There are two ways from here: a name that must be
// written as it is gets a plain fopen, with temporary_ left empty, and any other name gets a
// temporary file that finish renames.
bool WholeFile::open() {
    discard();
    struct stat st;
    const bool there = ::lstat(path_.c_str(), &st) == 0;
    // A link's target is none of this output's business, its mode neither.
    const bool replacesFile = there && S_ISREG(st.st_mode);
    // A directory lands here too; fopen then fails on it and leaves the errno for the caller.
    bool inPlace = there && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode);
    // A link to something other than a file (/dev/stdout on a terminal) is followed.
    if (there && S_ISLNK(st.st_mode) && ::stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        inPlace = true;
    if (inPlace || isSystemName(path_)) {
        file_ = std::fopen(path_.c_str(), "wb");
        return file_ != nullptr;
    }
    const std::size_t slash = path_.rfind('/');
    // The slash stays on the directory, so "out/a.png" gives "out/" and "a.png", and a bare
    // "a.png" gives an empty directory. The temporary must share the directory of the final name,
    // because rename cannot cross file systems.
    const std::string directory = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    // Made new (never an entry already there, nor through a link), with the
    // mode a file made in place would get: 0666 less the umask, or the mode of
    // the file it replaces.
    const mode_t mode = replacesFile ? st.st_mode & 07777 : 0666;
    std::string name;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        // Cutting the base to 200 bytes keeps the name at 208 at most (dot, base, dot, six
        // characters), below the usual limit of 255 for one name.
        name = directory + "." + base.substr(0, 200) + "." + uniqueSuffix();
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        // Only a name already taken is worth another try; a missing directory or a refused
        // permission would fail the same way each time.
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    // The umask has already taken bits from the mode given to open: a file of mode 0664 under
    // umask 022 would come back as 0644. Setting it again keeps the replaced file's mode.
    if (replacesFile) (void)::fchmod(fd, mode);
    temporary_ = name;
    slot_ = rememberUnfinished(temporary_);
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
        // Closing and unlinking may change errno, and the caller needs the reason fdopen failed.
        const int error = errno;
        ::close(fd);
        discard();
        errno = error;
        return false;
    }
    return true;
}

// Flush, close and rename must all succeed before the output counts as written. The error kept is
// that of the first step that failed, and its value means nothing when the result is true.
bool WholeFile::finish(int& error) {
    if (!file_) {
        error = EBADF;
        return false;
    }
    // A write that failed earlier leaves the stream's error mark set even if this flush succeeds,
    // so both are asked.
    const bool written = std::fflush(file_) == 0 && !std::ferror(file_);
    error = errno;
    const bool closed = std::fclose(file_) == 0;
    if (written && !closed) error = errno;
    file_ = nullptr;
    bool ok = written && closed;
    if (ok && !temporary_.empty() && ::rename(temporary_.c_str(), path_.c_str()) != 0) {
        error = errno;
        ok = false;
    }
    if (ok) {
        // Forgotten only after the rename: a signal before it still finds the temporary listed,
        // and one just after it unlinks a name that no longer exists.
        forgetUnfinished(slot_);
        slot_ = -1;
        temporary_.clear();
    }
    discard();
    return ok;
}

// May be called in any state and more than once; open, finish and the destructor rely on that. A
// file written in place is only closed, as it has no temporary to unlink. The slot is freed after
// the unlink so that a signal in between still removes the file.
void WholeFile::discard() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    forgetUnfinished(slot_);
    slot_ = -1;
    temporary_.clear();
}

std::string snapshotName(const std::string& pattern, int count) {
    std::string name;
    const std::string number = std::to_string(count);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // Scans the pattern, not the result, so inserted digits are not looked at again. There is
        // no escape: with count 12, "a%d.png" gives "a12.png" and "%%d" gives "%12".
        if (pattern.compare(i, 2, "%d") == 0) {
            name += number;
            ++i;
        } else {
            name += pattern[i];
        }
    }
    return name;
}

RunOutputs::RunOutputs(machine::Machine& m, const OutputFiles& files, bool keepFrames)
    : machine_(m), files_(files), keepFrames_(keepFrames) {}

// The hooks hold a pointer to this object, so they must go before it does. The trace sink is
// cleared only if it is still this object's, since finish may have let go of it already.
RunOutputs::~RunOutputs() {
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
    std::size_t slash = path.rfind('/');
    // "a.png" is looked for in ".", "/a.png" in "/", and "out/a.png" in "out".
    std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = std::string("cannot write ") + what + " " + escapeForMessage(path) +
                ": there is no directory " + escapeForMessage(directory);
        return false;
    }
    // Making an entry in a directory takes both write permission and search permission.
    if (::access(directory.c_str(), W_OK | X_OK) != 0) {
        error = systemError(std::string("cannot write ") + what, path) + " (in " +
                escapeForMessage(directory) + ")";
        return false;
    }
    return true;
}

void RunOutputs::fail() {
    if (failed_) return;
    failed_ = true;
    if (onFailure) onFailure();
}

// The checks come first and the trace is opened before any hook is set, so a false return leaves
// the machine untouched. Number 1 stands for all the snapshots in the check.
bool RunOutputs::start(std::string& error) {
    if (!files_.snapshot.empty() && !canWriteAt(snapshotName(files_.snapshot, 1), "snapshot", error))
        return false;
    if (!files_.dumpVram.empty() && !canWriteAt(files_.dumpVram, "the video memory to", error)) return false;
    if (!files_.tracePorts.empty()) {
        if (!canWriteAt(files_.tracePorts, "the port trace", error)) return false;
        trace_ = std::make_unique<WholeFile>(files_.tracePorts);
        if (!trace_->open()) {
            error = systemError("cannot write the port trace", files_.tracePorts);
            trace_.reset();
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
    // Called before the switch, while the accelerator picture can still be rendered; leaving
    // another picture takes no snapshot.
    if (from == machine::MonitorPicture::Accelerator) static_cast<RunOutputs*>(context)->snapshot();
}

void RunOutputs::onTraceEntry(const machine::TraceEntry& entry, void* context) {
    auto* self = static_cast<RunOutputs*>(context);
    using Kind = machine::TraceEntry::Kind;
    // Entries of other kinds are not written, but they are cleared below like the rest.
    if (entry.kind == Kind::In || entry.kind == Kind::Out || entry.kind == Kind::InWord) {
        if (!self->traceFailed_) {
            std::string line = machine::formatTraceEntry(entry);
            line += '\n';
            self->traceFailed_ =
                std::fwrite(line.data(), 1, line.size(), self->trace_->file()) != line.size();
            if (self->traceFailed_) {
                self->traceErrno_ = errno;
                self->fail();
            }
        }
    }
    // The file is the record; the machine need not keep it as well.
    self->machine_.hardware.trace().entries.clear();
}

void RunOutputs::snapshot() {
    // Counts even when no file is asked for or the write fails, so a file's number matches the
    // snapshot's place in the command.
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
    if (keepFrames_) last_ = std::move(frame);
}

void RunOutputs::beginRun() {
    if (!trace_ || traceFailed_) return;
    // Rewritten from its start; a device such as /dev/null cannot be cut, and needs not be.
    std::FILE* file = trace_->file();
    // Lines still in the buffer belong to the last run; flushed after the cut, they would land in
    // the new record.
    if (std::fflush(file) != 0) {
        traceFailed_ = true;
        traceErrno_ = errno;
        fail();
        return;
    }
    // Without the rewind the next write would go to the old offset and leave a gap of zero bytes
    // before it.
    if (::ftruncate(::fileno(file), 0) == 0) std::rewind(file);
}

void RunOutputs::finish(std::string& errors) {
    if (!started_) return;
    if (!snapshotErrors_.empty()) errors += "mosaika: " + snapshotErrors_ + exitNote() + "\n";
    if (trace_) {
        bool failed = traceFailed_;
        int error = 0;
        // A trace with a failed write is dropped, so an earlier file under the final name stays as
        // it was.
        if (failed)
            trace_->discard();
        else if (!trace_->finish(error)) {
            failed = true;
            traceErrno_ = error;
        }
        trace_.reset();
        if (failed) {
            errors +=
                "mosaika: " + systemError("cannot write the port trace", files_.tracePorts, traceErrno_) +
                exitNote() + "\n";
            // Set directly and not through fail: the run is over, so there is nothing left for
            // onFailure to stop.
            failed_ = true;
        }
    }
    machine::PortTrace& trace = machine_.hardware.trace();
    // The trace file is gone by now, and onTraceEntry would reach through the empty trace_ on the
    // next port access.
    if (trace.sinkContext == this) {
        trace.sink = nullptr;
        trace.sinkContext = nullptr;
        trace.enabled = false;
    }
    if (!files_.dumpVram.empty() && machine_.hardware.hasBoard()) {
        std::span<const uint8_t> memory = machine_.hardware.videoMemory();
        WholeFile file(files_.dumpVram);
        int error = 0;
        bool ok = file.open();
        if (!ok) error = errno;
        if (ok && std::fwrite(memory.data(), 1, memory.size(), file.file()) != memory.size()) {
            ok = false;
            // Saved before discard, whose own calls may overwrite errno.
            error = errno;
            file.discard();
        }
        if (ok) ok = file.finish(error);
        if (!ok) {
            errors += "mosaika: " + systemError("cannot write the video memory to", files_.dumpVram, error) +
                      exitNote() + "\n";
            failed_ = true;
        }
    }
}

}  // namespace host
