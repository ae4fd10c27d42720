// The tests run the program at the best level this processor has, as the native host does.
#include "native/vector_level.h"

#include "platform/vector_level.h"
#include "program/decode/kernels.h"

namespace {

const bool bestLevelChosen = [] {
    platform::setVectorLevel(native::bestVectorLevel());
    usePixelKernels(static_cast<SimdLevel>(native::bestVectorLevel()));
    return true;
}();

}  // namespace
