#pragma once

#include <cstdint>
#include <cstring>

// Four floats operated on as one: GCC and Clang lower it to one vector
// register where the processor has them and to four floats where not. Used
// by the MPEG audio decoder's transforms, which run four lanes (subbands or
// time slots) side by side, and by the decoded-audio cache's check filter.
typedef float Float4 __attribute__((vector_size(16)));
// Four 32-bit integers (masks of lane comparisons, bit patterns of floats).
typedef int32_t Int4 __attribute__((vector_size(16)));

inline Float4 Load4(const float* p)
{
    Float4 v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

inline void Store4(float* p, Float4 v) { std::memcpy(p, &v, sizeof(v)); }
