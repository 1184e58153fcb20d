#pragma once

#include "formats/TaggedContainer.h"

#include <cstdio>
#include <memory>

// DeferredLoadTaggedContainer: a tagged container whose whole tree of
// headers is read at once while every payload is skipped (its place
// remembered); a payload is read only when asked for (GetData), so a reader
// that needs a few children of a large container holds no other payload.
// A payload that would run past the file's end is refused when the headers
// are read.
//
// Threads: one thread at a time; the stream belongs to the caller.
class DeferredLoadTaggedContainer : public TaggedContainer {
public:
    // Reads the tree at `start` (-1: the stream's position); none when the
    // header cannot be read or a payload runs past the file's end. A child
    // count outside 0..255 gives a container with the error flag and no
    // children.
    static std::unique_ptr<DeferredLoadTaggedContainer> Open(std::FILE* file, int64_t start);

    // The remembered length, also before the payload is loaded.
    uint32_t GetPayloadLength() const override { return m_payloadLength; }
    DeferredLoadTaggedContainer* FindChild(const char* name) const;
    DeferredLoadTaggedContainer* GetChild(size_t index) const
    {
        return static_cast<DeferredLoadTaggedContainer*>(TaggedContainer::GetChild(index));
    }
    // The payload (with a terminating 0), read on first use from its place
    // in `file`; the stream's position is the same afterwards. None when it
    // cannot be read.
    const uint8_t* GetData(std::FILE* file);

protected:
    // Seeks over the payload, remembering its length.
    bool ReadPayloadStep(std::FILE* file) override;
    std::unique_ptr<TaggedContainer> CreateChild() override;
};
