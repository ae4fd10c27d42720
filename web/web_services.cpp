// What the native host gives the shared host parts, as the page has it: the
// page is the only front end (attached to each run by web_host.cpp), the page
// takes its snapshots itself from the canvas, and libjpeg-turbo's copies are
// linked in rather than loaded.
#include <memory>
#include <string>

#include "host/file_copies.h"
#include "host/frontend.h"
#include "host/options.h"
#include "host/outputs.h"

namespace host {

bool windowBuiltIn() { return false; }

std::unique_ptr<FrontEnd> openFrontEnd(const Options&, std::string&, std::string&) { return nullptr; }

bool snapshotsAvailable() { return false; }

bool writePng(const std::string& path, const machine::Frame&, std::string& error) {
    error = "cannot write " + path + ": the page saves snapshots with its own button";
    return false;
}

const JpegCopier* jpegCopier(std::string& error) {
#if MOSAIKA_HAVE_JPEG_COPIES
    (void)error;
    static const JpegCopier copier{mosaika_jpeg_baseline_copy, mosaika_jpeg_upright_copy, mosaika_jpeg_free};
    return &copier;
#else
    error = "this page was built without libjpeg-turbo's copies";
    return nullptr;
#endif
}

}  // namespace host
