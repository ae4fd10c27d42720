// The scan drivers: the MCUs of one scan, row by row, through the band.
#pragma once

void decodeInterleavedScan();
void decodeSingleComponentScan();
