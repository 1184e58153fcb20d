#pragma once

// CGUIViewControllerZarno: closes the older side panel when the library
// area becomes too small. The layout manager creates and deletes it; for
// now it has no panels to watch.
//
// Threads: GUI thread only.
class CGUIViewControllerZarno {
public:
    CGUIViewControllerZarno() = default;
};
