#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

// TaggedContainer: the program's tagged container of tag items as stored in
// a file: a 4-letter tag, the payload length (32-bit big-endian), one
// ignored 32-bit word and the child count (32-bit big-endian, 0..255), then
// the payload and the children, each a container of the same form. Reading
// takes a C stream at the container's start; a count outside 0..255 sets
// the error flag and counts as 0. Every length from the file is checked
// against what the file holds before anything is allocated, and nesting
// stops at kMaxDepth levels (error flag), so damaged input gives an error,
// never an overrun.
//
// Threads: one thread at a time; the stream belongs to the caller.
class TaggedContainer {
public:
    static constexpr int32_t kMaxChildren = 255;
    static constexpr int kMaxDepth = 32;
    static constexpr int32_t kHeaderBytes = 16;

    TaggedContainer() = default;
    virtual ~TaggedContainer();
    TaggedContainer(const TaggedContainer&) = delete;
    TaggedContainer& operator=(const TaggedContainer&) = delete;

    // Reads the container at the stream's position: header, payload step,
    // children. False (error flag set) when the header is cut short, a
    // length runs past the file's end, or a child fails.
    bool Read(std::FILE* file, int depth = 0);

    // The first four characters packed into 32 bits, first character lowest
    // (a shorter name is padded with 0).
    static uint32_t MakeTag(const char* name);

    uint32_t GetTag() const { return m_tag; }
    // The payload's length; 0 while no payload is held.
    virtual uint32_t GetPayloadLength() const { return m_payload ? m_payloadLength : 0; }
    // The payload with a terminating 0 byte, or none.
    const uint8_t* GetPayload() const { return m_payload.get(); }
    size_t GetChildCount() const { return m_children.size(); }
    TaggedContainer* GetChild(size_t index) const
    {
        return index < m_children.size() ? m_children[index].get() : nullptr;
    }
    // The first child with the tag of `name`, or none.
    TaggedContainer* FindChild(const char* name) const;
    bool HasError() const { return m_error; }
    int64_t GetStartPosition() const { return m_start; }
    int64_t GetPayloadOffset() const { return m_payloadOffset; }

protected:
    // The payload step: reads the payload into a new buffer with a
    // terminating 0.
    virtual bool ReadPayloadStep(std::FILE* file);
    // A new, empty child container of this kind.
    virtual std::unique_ptr<TaggedContainer> CreateChild();
    // Reads m_payloadLength bytes at the stream's position into a new
    // buffer; refused (false, nothing allocated) when fewer bytes remain.
    bool ReadPayloadBytes(std::FILE* file);
    // Bytes from the stream's position to its end (-1 when unknown).
    static int64_t BytesRemaining(std::FILE* file);

    uint32_t m_tag = 0;
    uint32_t m_payloadLength = 0;
    int64_t m_start = -1;
    int64_t m_payloadOffset = -1;
    std::unique_ptr<uint8_t[]> m_payload;
    std::vector<std::unique_ptr<TaggedContainer>> m_children;
    bool m_error = false;
};
