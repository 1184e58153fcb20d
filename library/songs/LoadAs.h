#pragma once

#include <cstring>

// The T whose bytes start at p, at any alignment: a number as a song record
// stores it.
template <typename T>
T LoadAs(const void* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
