#pragma once

#include <string>

// Usage reports: hits of the Measurement Protocol, version 1.
namespace GAI {

// One hit: its parameters as form-encoded text ending with "&v=1", and the
// time it was built.
struct Hit {
    std::string url;
    std::string version = "1";
    double timestamp = 0.0; // milliseconds since 1970
};

// Takes finished hits for sending (the dispatcher).
class HitStore {
public:
    virtual ~HitStore() = default;
    virtual bool PutHit(const Hit& hit) = 0;
};

// The wall clock in whole milliseconds since 1970, kept whole (no 32-bit
// wrap), as a double.
double NowMilliseconds();

} // namespace GAI
