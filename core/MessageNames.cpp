#include "core/MessageNames.h"

#include "core/NameIndex.h"

// The table is made from the same lists as the enums. Do not reorder:
// LookupMessageName returns the first match in this order.

#define TARVEX_MESSAGE(name, id) {u"" #name, name},
const MessageNameRow kMessageNameTable[] = {
#include "core/UserIOMessageList.inc"
#include "core/ApplicationMessageList.inc"
};
#undef TARVEX_MESSAGE

const size_t kMessageNameTableSize = sizeof(kMessageNameTable) / sizeof(kMessageNameTable[0]);

#define TARVEX_MESSAGE(name, id) +1
const size_t kFirstApplicationMessageRow = 0
#include "core/UserIOMessageList.inc"
    ;
#undef TARVEX_MESSAGE

namespace {

// The lists' own promises, held at compile time: UserIO ids run 0, 1, 2 ...
// in order, application ids ascend strictly.
#define TARVEX_MESSAGE(name, id) id,
constexpr int32_t kUserIOIds[] = {
#include "core/UserIOMessageList.inc"
};
constexpr int32_t kApplicationIds[] = {
#include "core/ApplicationMessageList.inc"
};
#undef TARVEX_MESSAGE

constexpr bool RunsFromZero(const int32_t* ids, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (ids[i] != static_cast<int32_t>(i))
            return false;
    return true;
}

constexpr bool AscendsStrictly(const int32_t* ids, size_t count)
{
    for (size_t i = 1; i < count; ++i)
        if (ids[i] <= ids[i - 1])
            return false;
    return true;
}

static_assert(RunsFromZero(kUserIOIds, sizeof(kUserIOIds) / sizeof(kUserIOIds[0])),
              "UserIO ids must run 0, 1, 2 ... in list order");
static_assert(AscendsStrictly(kApplicationIds, sizeof(kApplicationIds) / sizeof(kApplicationIds[0])),
              "application ids must ascend strictly in list order");
static_assert(kUserIOIds[sizeof(kUserIOIds) / sizeof(kUserIOIds[0]) - 1] == kNumUserIOMessages,
              "the UserIO list ends with its count");
static_assert(kApplicationIds[sizeof(kApplicationIds) / sizeof(kApplicationIds[0]) - 1] == kNumMessages,
              "the application list ends with its count");

int32_t Lookup(const char16_t* text, size_t length)
{
    // The first row of that name in table order, UserIO rows first.
    static const CNameIndex index(kMessageNameTableSize, [](size_t row) { return kMessageNameTable[row].name; });
    const size_t row = index.Find(std::u16string_view(text, length));
    return row == CNameIndex::kAbsent ? kUnknown : kMessageNameTable[row].id;
}

const char16_t* NameInRows(size_t first, size_t end, int32_t id)
{
    for (size_t row = first; row < end; ++row)
        if (kMessageNameTable[row].id == id)
            return kMessageNameTable[row].name;
    return nullptr;
}

} // namespace

int32_t LookupMessageName(const std::u16string& name)
{
    // A text with an embedded terminator never equals a name.
    if (name.find(u'\0') != std::u16string::npos)
        return kUnknown;
    return Lookup(name.data(), name.size());
}

int32_t LookupMessageName(const char16_t* name)
{
    if (!name)
        return kUnknown;
    return Lookup(name, std::char_traits<char16_t>::length(name));
}

const char16_t* GetUserIOMessageName(int32_t id)
{
    return NameInRows(0, kFirstApplicationMessageRow, id);
}

const char16_t* GetMessageName(int32_t id)
{
    return NameInRows(kFirstApplicationMessageRow, kMessageNameTableSize, id);
}
