// libjpeg-turbo's copies through the module that links it, loaded by the
// first file that needs a copy: a run of baseline files maps nothing of it.
#include "host/file_copies.h"
#include "native/module.h"

namespace host {

const JpegCopier* jpegCopier(std::string& error) {
#if MOSAIKA_HAVE_JPEG_COPIES
    static JpegCopier copier{};
    if (copier.baseline) return &copier;
    std::string why;
    auto baseline = reinterpret_cast<decltype(copier.baseline)>(
        moduleSymbol(jpegModule, "mosaika_jpeg_baseline_copy", why));
    auto upright = reinterpret_cast<decltype(copier.upright)>(
        moduleSymbol(jpegModule, "mosaika_jpeg_upright_copy", why));
    auto release =
        reinterpret_cast<decltype(copier.release)>(moduleSymbol(jpegModule, "mosaika_jpeg_free", why));
    if (!baseline || !upright || !release) {
        error = why;
        return nullptr;
    }
    copier = {baseline, upright, release};
    return &copier;
#else
    error = "this mosaika was built without libjpeg-turbo's copies (libjpeg62-turbo-dev, libturbojpeg0-dev)";
    return nullptr;
#endif
}

}  // namespace host
