#pragma once

#include <cstdint>

// Draws the box behind the exit progress display straight into 32-bit
// pixels (top-down rows, stride in pixels): a dark grey box over rows
// 100..299 from column 100 to `rightEdge`, a shadow 16 pixels below and to
// the right (colour bytes halved, top byte 0) and a black frame. Everything
// is clipped to the surface. Nothing happens without pixels.
void DrawExitScreenBox(uint32_t* pixels, int32_t width, int32_t height, int32_t stride, int32_t rightEdge);
