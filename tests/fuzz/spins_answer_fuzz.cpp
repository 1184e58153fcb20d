// Reads arbitrary bytes as the playlist service's answer: never deeper
// than the limit, and every session read has an id that fits nine digits.
#include "online/spins/SubmitSpins.h"

#include "core/XmlNesting.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CSubmitSpins::ServiceAnswer answer;
    const bool read = CSubmitSpins::ReadServiceAnswer(text, answer);
    if (read && !XmlNestingWithin(text, CSubmitSpins::kMaxAnswerDepth))
        std::abort();
    for (const auto& session : answer.sessions)
        if (session.first > 999999999u || (session.second && session.second->size() > 1024))
            std::abort();
    return 0;
}
