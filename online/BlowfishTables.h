#pragma once

#include <cstdint>

// The published initial state of the Blowfish cipher: the P-array and the
// four S-boxes (the hexadecimal digits of pi).
extern const uint32_t kBlowfishInitialP[18];
extern const uint32_t kBlowfishInitialS[4][256];
