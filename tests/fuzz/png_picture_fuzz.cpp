// Fuzz target of the PNG album-art decoder: libpng with its error exit and
// size limits, the header check before it, and the row conversion of every
// colour type and bit depth into the element's surface.
#include "tests/fuzz/PictureFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PictureFuzzElement().Decode(CPictureFuzzElement::EKind::kPng, data, size);
    return 0;
}
