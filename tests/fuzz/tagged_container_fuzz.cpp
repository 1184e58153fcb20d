// Tagged containers over hostile bytes: the base container (every payload
// read) and the deferred one (payloads read on request) must refuse or
// read the input without crashing, leaking or allocating more than the
// input holds.
#include "formats/TaggedContainer.h"
#include "library/DeferredLoadTaggedContainer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void Walk(DeferredLoadTaggedContainer* container, std::FILE* file, int depth)
{
    if (container == nullptr || depth > TaggedContainer::kMaxDepth + 1)
        return;
    if (const uint8_t* data = container->GetData(file))
        if (data[container->GetPayloadLength()] != 0)
            std::abort();
    for (size_t i = 0; i < container->GetChildCount(); ++i)
        Walk(container->GetChild(i), file, depth + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::FILE* file = std::tmpfile();
    if (file == nullptr)
        return 0;
    if (size > 0)
        std::fwrite(data, 1, size, file);
    std::rewind(file);
    {
        TaggedContainer plain;
        plain.Read(file);
        if (plain.GetPayload() != nullptr && plain.GetPayloadLength() > size)
            std::abort();
    }
    if (auto deferred = DeferredLoadTaggedContainer::Open(file, 0))
        Walk(deferred.get(), file, 0);
    std::fclose(file);
    return 0;
}
