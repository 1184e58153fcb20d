#pragma once

#include "deck/TransportTypes.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

// A control that reaches the deck engine's render as a typed message: the
// held transport controls and the one-shot requests the next block acts on.
enum class EDeckCommand : uint8_t {
    kPitchBend,     // hold, direction
    kPitchNudge,    // hold, direction
    kRewind,        // hold
    kFastForward,   // hold
    kSeekSpeed,     // hold, value: the speed while held
    kJumpToEnd,     // the next block with a song starts at the track's end
    kSeekByRate,    // value: ms to move at the block rate, once
    kStoreMainCue,  // the next block with a song stores its start as the main cue
};

struct DeckCommand {
    EDeckCommand kind = EDeckCommand::kJumpToEnd;
    EHold hold = EHold::kPress;
    EPitchDirection direction = EPitchDirection::kUp;
    double value = 0.0;
};

// CDeckCommandQueue: a fixed ring of commands between the threads that
// control a deck and the engine's render.
//
// Threads: TryPush runs on control threads, which serialise among
// themselves (the engine's producer mutex; the audio thread never takes it).
// Pop runs only with the engine lock held: on the audio thread at the top of
// a block, or on a control thread that found the ring full. A slot is
// written before the release store of the write index and read after the
// acquire load of it; nothing allocates.
class CDeckCommandQueue {
public:
    static constexpr size_t kCapacity = 64;

    // False when the ring is full (nothing is written).
    bool TryPush(const DeckCommand& command)
    {
        const size_t write = m_write.load(std::memory_order_relaxed);
        if (write - m_read.load(std::memory_order_acquire) >= kCapacity)
            return false;
        m_slots[write % kCapacity] = command;
        m_write.store(write + 1, std::memory_order_release);
        return true;
    }

    // The oldest command; false when none waits.
    bool Pop(DeckCommand& command)
    {
        const size_t read = m_read.load(std::memory_order_relaxed);
        if (read == m_write.load(std::memory_order_acquire))
            return false;
        command = m_slots[read % kCapacity];
        m_read.store(read + 1, std::memory_order_release);
        return true;
    }

    // Whether no command waits (any thread; a push or pop may race it).
    bool IsEmpty() const { return m_read.load(std::memory_order_acquire) == m_write.load(std::memory_order_acquire); }

private:
    std::array<DeckCommand, kCapacity> m_slots{};
    std::atomic<size_t> m_write{0};
    std::atomic<size_t> m_read{0};
};
