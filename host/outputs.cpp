#include "host/outputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/console_text.h"

#if MOSAIKA_HAVE_PNG
#include <png.h>

#include <csetjmp>
#endif

namespace host {

namespace {

std::string systemError(const std::string& what, const std::string& path, int error = errno) {
    return what + " " + escapeForMessage(path) + ": " + std::strerror(error);
}

std::string exitNote() { return " (exit " + std::to_string(outputFailure) + ")"; }

#if MOSAIKA_HAVE_PNG
// libpng reports through longjmp; nothing with a destructor lives in the frame
// that setjmp marks, so the jump leaks nothing.
struct PngMessage {
    char text[200];
};

void pngError(png_structp png, png_const_charp message) {
    auto* m = static_cast<PngMessage*>(png_get_error_ptr(png));
    std::snprintf(m->text, sizeof m->text, "%s", message);
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

bool encodePng(std::FILE* file, int width, int height, const uint8_t* rgb, PngMessage& message) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, pngError, pngWarning);
    if (!png) {
        std::snprintf(message.text, sizeof message.text, "libpng could not start");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Snapshots are taken often (every key read); speed matters more than size.
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(rgb + static_cast<std::size_t>(y) * width * 3));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}
#endif

}  // namespace

bool snapshotsAvailable() {
#if MOSAIKA_HAVE_PNG
    return true;
#else
    return false;
#endif
}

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

bool writePng(const std::string& path, const machine::Frame& frame, std::string& error) {
#if MOSAIKA_HAVE_PNG
    if (frame.width <= 0 || frame.height <= 0) {
        error = "cannot write snapshot " + escapeForMessage(path) + ": the monitor shows no picture";
        return false;
    }
    const std::vector<uint8_t> rgb = frame.rgb888();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        error = systemError("cannot write snapshot", path);
        return false;
    }
    PngMessage message{};
    bool ok = encodePng(file, frame.width, frame.height, rgb.data(), message);
    if (std::fclose(file) != 0 && ok) {
        error = systemError("cannot write snapshot", path);
        return false;
    }
    if (!ok) error = "cannot write snapshot " + escapeForMessage(path) + ": " + message.text;
    return ok;
#else
    (void)frame;
    error = "cannot write snapshot " + escapeForMessage(path) + ": this mosaika was built without libpng";
    return false;
#endif
}

RunOutputs::RunOutputs(machine::Machine& m, const OutputFiles& files, bool keepFrames)
    : machine_(m), files_(files), keepFrames_(keepFrames) {}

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
    std::size_t slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = std::string("cannot write ") + what + " " + escapeForMessage(path) +
                ": there is no directory " + escapeForMessage(directory);
        return false;
    }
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

bool RunOutputs::start(std::string& error) {
    if (!files_.snapshot.empty() && !canWriteAt(snapshotName(files_.snapshot, 1), "snapshot", error))
        return false;
    if (!files_.dumpVram.empty() && !canWriteAt(files_.dumpVram, "the video memory to", error)) return false;
    if (!files_.tracePorts.empty()) {
        if (!canWriteAt(files_.tracePorts, "the port trace", error)) return false;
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
            self->traceFailed_ = std::fwrite(line.data(), 1, line.size(), self->trace_) != line.size();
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
    if (std::fflush(trace_) != 0) {
        traceFailed_ = true;
        traceErrno_ = errno;
        fail();
        return;
    }
    if (::ftruncate(::fileno(trace_), 0) == 0) std::rewind(trace_);
}

void RunOutputs::finish(std::string& errors) {
    if (!started_) return;
    if (!snapshotErrors_.empty()) errors += "mosaika: " + snapshotErrors_ + exitNote() + "\n";
    if (trace_) {
        errno = traceErrno_;
        bool failed = traceFailed_;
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
