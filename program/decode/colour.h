// Upsampling and colour conversion of one MCU into the band rows.
#pragma once

#include <cstdint>

void convertMcu1x1(int16_t x);
void convertMcu2x1(int16_t x);
void convertMcu2x2(int16_t x);
void convertMcuGeneral(int16_t x);
void convertMcuGrey(int16_t x);
void convertMcuGreyResampled(int16_t x);
void convertMcuEighth(int16_t x);
void convertMcuGreyEighth(int16_t x);
