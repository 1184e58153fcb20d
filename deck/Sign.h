#pragma once

// -1 for a negative number, 1 otherwise (zero included).
inline double Sign(double x) { return x < 0.0 ? -1.0 : 1.0; }
