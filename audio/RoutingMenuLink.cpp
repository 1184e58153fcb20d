/*
 * Keeps one reader pointer for the whole process in an atomic and answers with empty text while it
 * is null.
 */
#include "audio/RoutingMenuLink.h"

#include <atomic>

namespace {

std::atomic<RoutingMenuReader> gReader{nullptr};

} // namespace

void SetRoutingMenuReader(RoutingMenuReader reader) { gReader.store(reader); }

std::u16string ReadRoutingMenuChoice(const char16_t* menuName)
{
    if (RoutingMenuReader reader = gReader.load())
        return reader(menuName);
    return {};
}
