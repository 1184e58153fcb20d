#pragma once

#include <cstdint>

// In-place radix-2 FFT on 32-bit floats with precomputed quarter-wave cosine
// tables and half-size bit-reversal tables.
//
// Complex buffers hold M = 2^m values as interleaved (re, im) floats. A real
// transform of N = 2^n points is a complex transform of the N/2 pairs
// (x[2j], x[2j+1]) followed by the split step; its packed result is
//   float 0 = X[0], float 1 = X[N/2], floats 2k, 2k+1 = Re, Im of X[k].
// The forward transform is the unnormalised DFT (e^-2pi i kj/N); the inverse
// carries 1/N, so inverse(forward(x)) = x.
//
// Threads: the tables are built once at start-up (FftInitTables) and only read
// afterwards; transforms are pure functions of the caller's buffer and the
// tables and allocate nothing, so any thread (audio included) may run them.

// 0 built or already there, 1 exponent above 31, 2 out of memory.
int FftInitTables(int exponent);
// Frees every table (application shutdown); no transform may run after.
void FftFreeTables();

// The tables of one exponent, null when not built.
const float* FftCosTable(int exponent);
const uint16_t* FftBitReverseTable(int halfExponent);

// Table fillers: cosine table of 2^e/4 + 1 entries; bit-reversal table of
// half exponent e/2 (2^(e/2 - 1) entries).
void FftBuildCosTable(int exponent, float* table);
void FftBuildBitReverseTable(int exponent, uint16_t* table);

// Building blocks (see Fft.cpp for what each does).
void FftBitReverseScale(float* buffer, int m, float scale, const uint16_t* bitReverseTable);
void FftFirstPass(float* buffer, int m);
void FftForwardPasses(float* buffer, int m, const float* cosTable, int stride, int firstSpan, int passCount);
void FftInversePasses(float* buffer, int m, const float* cosTable, int stride, int firstSpan, int passCount);
void FftRealForwardPost(float* buffer, int n, const float* cosTable);
void FftRealInversePre(float* buffer, int n, const float* cosTable);
void FftRealInversePre2048(float* buffer, const float* cosTable);

// The transforms in use. Each returns false (buffer untouched) when its
// tables were not built.
bool FftRealForward512(float* buffer);
bool FftRealForward2048(float* buffer);
bool FftRealInverse2048(float* buffer);

// Any size 2^n with 4 <= n <= 16 (tables of n must be built).
bool FftRealForward(float* buffer, int n);
bool FftRealInverse(float* buffer, int n);
