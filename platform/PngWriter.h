#pragma once

#include "platform/Surface32.h"

#include <string>

namespace platform {

// Writes the surface as an 8-bit RGB PNG (the alpha byte is left out:
// layers are opaque) through a file replacement (platform/FileReplacement.h).
// False, with what was there before left as it was and the reason in
// *error (when given), when the file cannot be written.
bool WritePng(const std::string& path, const SurfaceView& surface, std::string* error = nullptr);

} // namespace platform
