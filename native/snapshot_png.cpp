// Snapshots as PNG files, through the libpng module (loaded by the first
// snapshot of the run).
#include <cerrno>
#include <cstring>
#include <new>

#include "host/console_text.h"
#include "host/outputs.h"
#include "native/module.h"

namespace host {

// Turns a monitor frame into a PNG file, or reports why it cannot, with both answers fixed at
// build time by MOSAIKA_HAVE_PNG. The encoder is looked up and the pixels are converted before the
// file is opened, so a module that fails to load never touches the path.
bool snapshotsAvailable() {
#if MOSAIKA_HAVE_PNG
    return true;
#else
    return false;
#endif
}

bool writePng(const std::string& path, const machine::Frame& frame, std::string& error) {
#if MOSAIKA_HAVE_PNG
    if (frame.width <= 0 || frame.height <= 0) {
        error = "cannot write snapshot " + escapeForMessage(path) + ": the monitor shows no picture";
        return false;
    }
    using Encode = int (*)(std::FILE*, int, int, const uint8_t*, char*, std::size_t);
    std::string why;
    auto encode = reinterpret_cast<Encode>(moduleSymbol(pngModule, "mosaika_png_encode", why));
    if (!encode) {
        error = "cannot write snapshot " + escapeForMessage(path) + ": " + why;
        return false;
    }
    // The encoder steps width * 3 bytes a row without padding: 640 x 400 takes 768000 bytes.
    const std::vector<uint8_t> rgb = frame.rgb888();
    WholeFile file(path);
    if (!file.open()) {
        error = "cannot write snapshot " + escapeForMessage(path) + ": " + std::strerror(errno);
        return false;
    }
    // The encoder cuts its reason to fit, at most 199 characters and the terminating zero.
    char message[200] = {};
    const int encoded = encode(file.file(), frame.width, frame.height, rgb.data(), message, sizeof message);
    // As any other allocation of the host's: the run ends with exit code 70.
    if (encoded < 0) throw std::bad_alloc();
    if (encoded == 0) {
        error = "cannot write snapshot " + escapeForMessage(path) + ": " + message;
        return false;
    }
    int failure = 0;
    // Reached only after a complete encode; a failure here still fails the snapshot, with its own
    // errno value in failure.
    const bool ok = file.finish(failure);
    if (!ok) error = "cannot write snapshot " + escapeForMessage(path) + ": " + std::strerror(failure);
    return ok;
#else
    (void)frame;
    error = "cannot write snapshot " + escapeForMessage(path) + ": this mosaika was built without libpng";
    return false;
#endif
}

}  // namespace host
