#pragma once

#include "core/MessageBus.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace testsupport {

// Every delivery of the application messages of interest, in order, with
// its data as an integer; registered for its whole life.
class BusTrace final : public CMessageReceiver {
public:
    explicit BusTrace(std::vector<int32_t> ids) : m_ids(std::move(ids))
    {
        for (int32_t id : m_ids)
            RegisterMessageReceiver(id, this);
    }
    ~BusTrace() override
    {
        for (int32_t id : m_ids)
            UnregisterMessageReceiver(id, this);
    }
    bool OnMessage(int32_t id, void* data, void*) override
    {
        seen.emplace_back(id, reinterpret_cast<intptr_t>(data));
        return false;
    }
    int Count(int32_t id) const
    {
        int n = 0;
        for (const auto& entry : seen)
            n += entry.first == id ? 1 : 0;
        return n;
    }
    std::vector<std::pair<int32_t, intptr_t>> seen;

private:
    std::vector<int32_t> m_ids;
};

} // namespace testsupport
