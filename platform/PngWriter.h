#pragma once

#include "platform/Surface32.h"

#include <string>

namespace platform {

// Writes the surface as an 8-bit RGB PNG (the alpha byte is left out:
// layers are opaque). False when the file cannot be written.
bool WritePng(const std::string& path, const SurfaceView& surface);

} // namespace platform
