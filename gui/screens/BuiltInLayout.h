#pragma once

#include <string>

// The layout document built into the program (gui/toolkit/layout/Layout.xml,
// embedded at build time).
const std::string& BuiltInLayoutDocument();
