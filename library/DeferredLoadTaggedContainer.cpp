/*
 * Reads a container tree as headers only and fetches payloads later on request. Open places the
 * stream and runs the inherited Read, which uses ReadPayloadStep and CreateChild from here;
 * GetData later goes back to a remembered place in the file.
 */
#include "library/DeferredLoadTaggedContainer.h"

std::unique_ptr<DeferredLoadTaggedContainer> DeferredLoadTaggedContainer::Open(std::FILE* file, int64_t start)
{
    if (file == nullptr || (start >= 0 && ::fseeko(file, start, SEEK_SET) != 0))
        return nullptr;
    auto container = std::make_unique<DeferredLoadTaggedContainer>();
    // A header cut short, a payload past the end or a failed child: the
    // partly built tree is not handed out.
    if (!container->Read(file))
        return nullptr;
    return container;
}

bool DeferredLoadTaggedContainer::ReadPayloadStep(std::FILE* file)
{
    const int64_t remaining = BytesRemaining(file);
    // fseeko can move past a file's end without an error, so the length is checked first: with 50
    // bytes left, a payload of 50 passes and 51 is refused.
    if (remaining < 0 || int64_t(m_payloadLength) > remaining)
        return false;
    return ::fseeko(file, int64_t(m_payloadLength), SEEK_CUR) == 0;
}

std::unique_ptr<TaggedContainer> DeferredLoadTaggedContainer::CreateChild()
{
    // The static casts in FindChild and GetChild rely on children having this type.
    return std::make_unique<DeferredLoadTaggedContainer>();
}

DeferredLoadTaggedContainer* DeferredLoadTaggedContainer::FindChild(const char* name) const
{
    return static_cast<DeferredLoadTaggedContainer*>(TaggedContainer::FindChild(name));
}

const uint8_t* DeferredLoadTaggedContainer::GetData(std::FILE* file)
{
    if (m_payload)
        return m_payload.get();
    if (file == nullptr || m_start < 0 || m_payloadOffset < 0)
        return nullptr;
    const int64_t here = ::ftello(file);
    if (here < 0 || ::fseeko(file, m_start + m_payloadOffset, SEEK_SET) != 0)
        return nullptr;
    ReadPayloadBytes(file);
    ::fseeko(file, here, SEEK_SET);
    return m_payload.get();
}
