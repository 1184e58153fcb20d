// Fuzz target of the JPEG album-art decoder: libjpeg with its fatal-error
// exit, the size, scan and memory limits, and the row writes into the
// element's surface.
#include "tests/fuzz/PictureFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PictureFuzzElement().Decode(CPictureFuzzElement::EKind::kJpeg, data, size);
    return 0;
}
