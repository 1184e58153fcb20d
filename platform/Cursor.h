#pragma once

namespace platform {

// The mouse cursor's shape over the program's window: the arrow, or the
// west-east resize arrows the table headers show over a column edge.
enum class ECursorShape { kArrow, kResizeWestEast };

// Sets the shape (the system cursor of that kind, made once) when it
// differs from the current one; without a video system (tests, no
// display) only the requested shape is remembered.
//
// Threads: GUI thread.
void SetCursorShape(ECursorShape shape);
ECursorShape GetCursorShape();

} // namespace platform
