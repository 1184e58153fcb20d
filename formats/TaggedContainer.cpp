/*
 * Reads a tree of tagged containers from a C stream by recursion. Read takes the header, lets
 * ReadPayloadStep fetch the payload, then has each object from CreateChild read itself where the
 * one before it stopped. Derived kinds change those two virtual steps and keep the header and
 * limit checks. A failing child fails the containers above it, though children read earlier stay
 * attached.
 */
#include "formats/TaggedContainer.h"

#include <cstring>

namespace {

bool ReadBigEndian32(std::FILE* file, uint32_t& value)
{
    uint8_t bytes[4];
    if (std::fread(bytes, 1, 4, file) != 4)
        return false;
    value = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    return true;
}

} // namespace

TaggedContainer::~TaggedContainer() = default;

uint32_t TaggedContainer::MakeTag(const char* name)
{
    uint32_t tag = 0;
    // The cast to unsigned char keeps characters above 0x7F from sign-extending into the higher
    // bytes. "AB" gives 0x4241.
    for (int i = 0; i < 4 && name != nullptr && name[i] != '\0'; ++i)
        tag |= uint32_t(static_cast<unsigned char>(name[i])) << (8 * i);
    return tag;
}

// Finds the end by seeking there, then returns to the old position, so a successful call leaves
// the stream where it was.
int64_t TaggedContainer::BytesRemaining(std::FILE* file)
{
    const int64_t here = ::ftello(file);
    if (here < 0 || ::fseeko(file, 0, SEEK_END) != 0)
        return -1;
    const int64_t end = ::ftello(file);
    if (::fseeko(file, here, SEEK_SET) != 0 || end < here)
        return -1;
    return end - here;
}

bool TaggedContainer::Read(std::FILE* file, int depth)
{
    if (file == nullptr) {
        m_error = true;
        return false;
    }
    m_start = ::ftello(file);
    uint8_t tagBytes[4];
    uint32_t ignored = 0;
    uint32_t count = 0;
    if (std::fread(tagBytes, 1, 4, file) != 4 || !ReadBigEndian32(file, m_payloadLength) ||
        !ReadBigEndian32(file, ignored) || !ReadBigEndian32(file, count)) {
        m_error = true;
        return false;
    }
    m_tag = uint32_t(tagBytes[0]) | uint32_t(tagBytes[1]) << 8 | uint32_t(tagBytes[2]) << 16 |
            uint32_t(tagBytes[3]) << 24;
    // A count of 0x80000000 or more turns negative here, which the test below catches.
    int32_t children = static_cast<int32_t>(count);
    if (children > kMaxChildren || children < 0) {
        m_error = true;
        children = 0;
    }
    const int64_t payloadPosition = ::ftello(file);
    m_payloadOffset = payloadPosition >= 0 && m_start >= 0 ? payloadPosition - m_start : -1;
    if (!ReadPayloadStep(file)) {
        m_error = true;
        return false;
    }
    // The root has depth 0. A container at depth 32 is still read, but fails if it claims
    // children, which bounds the recursion.
    if (children > 0 && depth >= kMaxDepth) {
        m_error = true;
        return false;
    }
    for (int32_t i = 0; i < children; ++i) {
        std::unique_ptr<TaggedContainer> child = CreateChild();
        if (!child || !child->Read(file, depth + 1)) {
            m_error = true;
            return false;
        }
        m_children.push_back(std::move(child));
    }
    return true;
}

bool TaggedContainer::ReadPayloadStep(std::FILE* file) { return ReadPayloadBytes(file); }

bool TaggedContainer::ReadPayloadBytes(std::FILE* file)
{
    const int64_t remaining = BytesRemaining(file);
    if (remaining < 0 || int64_t(m_payloadLength) > remaining)
        return false; // past the file's end: nothing is allocated
    // A payload of 5 bytes takes 6, the last being the terminator. An empty payload still gets a
    // one-byte buffer, so it differs from having none.
    auto payload = std::make_unique<uint8_t[]>(size_t(m_payloadLength) + 1);
    if (m_payloadLength > 0 && std::fread(payload.get(), 1, m_payloadLength, file) != m_payloadLength)
        return false;
    payload[m_payloadLength] = 0;
    m_payload = std::move(payload);
    return true;
}

std::unique_ptr<TaggedContainer> TaggedContainer::CreateChild() { return std::make_unique<TaggedContainer>(); }

TaggedContainer* TaggedContainer::FindChild(const char* name) const
{
    const uint32_t tag = MakeTag(name);
    for (const auto& child : m_children)
        if (child->GetTag() == tag)
            return child.get();
    return nullptr;
}
