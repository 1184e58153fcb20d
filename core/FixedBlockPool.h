#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// CFixedBlockPool: a preallocated set of equal-sized memory blocks handed
// out and taken back without locks, so the audio thread can create message
// records without touching the heap.
//
// Threads: Allocate and Free are lock-free and may be called from any thread
// at the same time, the audio thread included. The pool is sized once at
// construction and never grows; Allocate returns null when it is empty and
// the caller falls back to the heap (off the audio thread) or drops work.
class CFixedBlockPool {
public:
    CFixedBlockPool(size_t blockSize, uint32_t blockCount);
    ~CFixedBlockPool();
    CFixedBlockPool(const CFixedBlockPool&) = delete;
    CFixedBlockPool& operator=(const CFixedBlockPool&) = delete;

    size_t BlockSize() const { return m_blockSize; }
    uint32_t BlockCount() const { return m_blockCount; }

    // A free block aligned for any object, or null when none is left.
    void* Allocate();
    // Returns a block from Allocate. Freeing anything else is a bug.
    void Free(void* block);
    // True when the address lies in one of this pool's blocks.
    bool Owns(const void* block) const;
    // Brings in the memory pages of every block now, from the calling
    // thread, so that no first use of a block (on the audio thread, in a
    // burst) stops for a page. Writes nothing to the blocks: safe while
    // other threads use the pool.
    void PrepareStorage();
    // Blocks handed out and not yet freed (informative).
    uint32_t BlocksInUse() const { return m_inUse.load(std::memory_order_relaxed); }

private:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;

    // The free list is a stack of block indexes. Its head packs a change
    // counter with the top index so that a pop racing a pop-and-push of the
    // same block fails its compare-exchange (no ABA). The links live beside
    // the blocks, not inside them, so the blocks' own bytes are never read
    // by the pool while a user holds them.
    static uint64_t Pack(uint32_t tag, uint32_t index) { return (uint64_t(tag) << 32) | index; }

    size_t m_blockSize;
    uint32_t m_blockCount;
    std::unique_ptr<unsigned char[]> m_storage;
    std::unique_ptr<std::atomic<uint32_t>[]> m_next;
    std::atomic<uint64_t> m_head;
    std::atomic<uint32_t> m_inUse{0};
};
