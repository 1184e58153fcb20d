#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Tarvex {
class CFileReader;
}

namespace QTVNX {

class CQtAtom;
class CQtMetaDataManager;

// CQtAtomCopier: serialises atoms of a tree in file order into a buffer of
// kBufferBytes: each container as header + preamble + its children, each
// leaf as header + preamble + payload (from memory when it was set or
// loaded, else read from the source file a piece at a time, never whole).
// With a root, the walk ends with the root's subtree.
//
// Threads: one write, one thread (the tag writer's); no locks of its own.
class CQtAtomCopier {
public:
    static constexpr size_t kBufferBytes = 131072;
    enum class StepResult { kError = 0, kFinished = 1, kBufferFull = 2 };

    CQtAtomCopier(const CQtMetaDataManager& manager, Tarvex::CFileReader& source, CQtAtom* start, CQtAtom* root);

    // Fills the buffer from where the walk stands: kBufferFull when it
    // stopped because the buffer is full, kFinished at the end of the walk,
    // kError when a payload could not be read.
    StepResult StepBuffered();
    const uint8_t* Buffer() const { return m_buffer.data(); }
    size_t BufferFill() const { return m_fill; }
    // Walks to the end, handing each full buffer to the sink (false from the
    // sink stops the walk with an error). True when every atom was written.
    bool CopyAll(const std::function<bool(const uint8_t*, size_t)>& sink);
    bool HasError() const { return m_error; }

private:
    void Advance();

    const CQtMetaDataManager& m_manager;
    Tarvex::CFileReader& m_source;
    CQtAtom* m_current;
    CQtAtom* m_root;
    int m_phase = 0;
    uint64_t m_copied = 0;
    size_t m_fill = 0;
    bool m_error = false;
    std::vector<uint8_t> m_buffer;
};

} // namespace QTVNX
