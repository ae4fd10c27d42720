// Placeholder so the tree links until the decoder lands.
#include "decode/bit_reader.h"

void buildHuffmanLookahead(HuffmanTable&) {}
