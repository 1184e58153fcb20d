#pragma once

#include <cstring>

// Four floats operated on as one: GCC and Clang lower it to one vector
// register where the processor has them and to four floats where not. Used
// by the MPEG audio decoder's transforms, which run four lanes (subbands or
// time slots) side by side.
typedef float Float4 __attribute__((vector_size(16)));

inline Float4 Load4(const float* p)
{
    Float4 v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

inline void Store4(float* p, Float4 v) { std::memcpy(p, &v, sizeof(v)); }
