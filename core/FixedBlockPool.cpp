/*
 * Hands out blocks from one allocation by popping and pushing indexes on a lock-free stack. A
 * block's index gives its address and its link in m_next, and Free derives the index back from the
 * address. Both operations retry a compare-exchange on m_head, raising its counter on each change.
 */
#include "core/FixedBlockPool.h"

#include "platform/ZeroPages.h"

#include <cassert>

namespace {
constexpr size_t kAlignment = alignof(std::max_align_t);
}

// Sizes round up to the alignment, so with 16 a request for 20 gives 32 and each block starts
// aligned. The spare kAlignment bytes leave room for shifting the base.
CFixedBlockPool::CFixedBlockPool(size_t blockSize, uint32_t blockCount)
    : m_blockSize((blockSize + kAlignment - 1) / kAlignment * kAlignment),
      m_blockCount(blockCount),
      m_storage(new unsigned char[m_blockSize * blockCount + kAlignment]),
      m_next(new std::atomic<uint32_t>[blockCount ? blockCount : 1]),
      m_head(Pack(0, blockCount ? 0 : kNone))
{
    // Chains 0, 1, 2 and so on, ending in kNone. Relaxed stores suffice because no other thread
    // can use the pool during construction.
    for (uint32_t i = 0; i < blockCount; ++i)
        m_next[i].store(i + 1 < blockCount ? i + 1 : kNone, std::memory_order_relaxed);
}

CFixedBlockPool::~CFixedBlockPool() = default;

static unsigned char* AlignedBase(unsigned char* raw)
{
    const auto address = reinterpret_cast<uintptr_t>(raw);
    // The outer modulo turns a full step into 0 when the address is already aligned.
    return raw + (kAlignment - address % kAlignment) % kAlignment;
}

void* CFixedBlockPool::Allocate()
{
    uint64_t head = m_head.load(std::memory_order_acquire);
    for (;;) {
        const uint32_t index = static_cast<uint32_t>(head);
        if (index == kNone)
            return nullptr;
        // Another thread may pop this block meanwhile and change its link. The value may then be
        // stale, but the counter has moved on, so the exchange fails and the loop retries with the
        // reloaded head.
        const uint32_t next = m_next[index].load(std::memory_order_relaxed);
        const uint64_t replacement = Pack(static_cast<uint32_t>(head >> 32) + 1, next);
        if (m_head.compare_exchange_weak(head, replacement, std::memory_order_acq_rel,
                                         std::memory_order_acquire)) {
            m_inUse.fetch_add(1, std::memory_order_relaxed);
            return AlignedBase(m_storage.get()) + size_t(index) * m_blockSize;
        }
    }
}

void CFixedBlockPool::Free(void* block)
{
    if (!block)
        return;
    // Checked only in builds with assertions; it accepts an address inside a block, not just its
    // start.
    assert(Owns(block));
    const auto offset = static_cast<size_t>(static_cast<unsigned char*>(block) - AlignedBase(m_storage.get()));
    const auto index = static_cast<uint32_t>(offset / m_blockSize);
    uint64_t head = m_head.load(std::memory_order_acquire);
    for (;;) {
        // The link must be written before the exchange publishes the block, and rewritten on each
        // retry because the head has changed.
        m_next[index].store(static_cast<uint32_t>(head), std::memory_order_relaxed);
        const uint64_t replacement = Pack(static_cast<uint32_t>(head >> 32) + 1, index);
        if (m_head.compare_exchange_weak(head, replacement, std::memory_order_acq_rel,
                                         std::memory_order_acquire)) {
            m_inUse.fetch_sub(1, std::memory_order_relaxed);
            return;
        }
    }
}

void CFixedBlockPool::PrepareStorage()
{
    platform::PrepareZeroPages(AlignedBase(m_storage.get()), m_blockSize * m_blockCount);
}

bool CFixedBlockPool::Owns(const void* block) const
{
    const auto* base = AlignedBase(m_storage.get());
    const auto* p = static_cast<const unsigned char*>(block);
    return p >= base && p < base + m_blockSize * m_blockCount;
}
