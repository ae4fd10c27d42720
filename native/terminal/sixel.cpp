// Sixel graphics, encoded by libchafa (loaded only for a terminal that draws sixels).
#include <cstdlib>

#include "native/module.h"
#include "native/terminal/internal.h"

namespace host::tty {

SixelEncoder loadSixelEncoder(std::string& why) {
#if MOSAIKA_HAVE_CHAFA
    return reinterpret_cast<SixelEncoder>(moduleSymbol(chafaModule, "mosaika_chafa_sixel", why));
#else
    why = "this mosaika was built without libchafa";
    return nullptr;
#endif
}

void appendSixelImage(std::string& out, SixelEncoder encoder, const std::vector<uint8_t>& rgb, int width,
                      int height) {
    std::size_t size = 0;
    if (char* sixel = encoder(rgb.data(), width, height, &size)) {
        out.append(sixel, size);
        std::free(sixel);
    }
}

}  // namespace host::tty
