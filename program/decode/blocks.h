// Decoding of one MCU into McuBlocks: coefficients, dequantisation, transform.
#pragma once

#include <cstdint>

// [scan entry][horizontal block][vertical block][row * 8 + column]
using McuBlocks = int16_t[3][4][4][64];
extern McuBlocks mcuBlocks;

extern const uint8_t zigZagOrder[64];  // zig-zag position -> natural index

// Each MCU is first read speculatively from the current input block; where
// that runs into the block's end, a marker or a bad code, the careful reader
// below decodes it again.
void decodeMcu();
void decodeMcuLuminance();
void decodeMcuDc();

// Around the MCU rows of a scan, over which no header changes: the decoders
// above then work out what they need of the headers once, at the start,
// instead of checking them at every MCU.
void startMcuRows();
void endMcuRows();

// The careful forms on their own: they take the input byte by byte where it
// matters, refill the block and report errors as they come.
void decodeMcuBytewise();
void decodeMcuLuminanceBytewise();
void decodeMcuDcBytewise();

#if defined(MOSAIKA_MCU_CHECK)
// The fuzz build decodes every MCU whose attempt is kept again the careful way
// and aborts where the two differ. Set while that careful decoding runs: an
// error that ends the run then is one the attempt did not see.
extern bool mcuCheckRunning;
#endif
