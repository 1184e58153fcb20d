/*
 * Builds, copies, compares and frees the control messages the hub passes around, and parses them
 * from layout attributes. A message is an address (id, deck set, deck, property) with a payload
 * that depends on its derived type. The Set factories refill a message passed in, or make one when
 * given null. Message memory comes from a shared pool on real-time threads and from the heap
 * otherwise, and delete tells the two apart by address. The pool is built on first use, so warm it
 * up before real-time threads send. The UTF-8 parser converts its attributes and passes them to
 * the UTF-16 one.
 */
#include "core/UserIOMessageData.h"

#include "core/FixedBlockPool.h"
#include "core/TextConversion.h"
#include "platform/RealtimeThread.h"

#include <cmath>
#include <limits>
#include <new>

namespace {

// Together these give 128 * 8192 bytes, 1 MiB of message storage.
constexpr size_t kMessageBlockSize = 128;
constexpr uint32_t kMessagePoolBlocks = 8192;

// operator new takes a pool block only when the size fits, so a larger type would quietly go to
// the heap on real-time threads. These checks turn that into a build error; a new message type
// needs its own.
static_assert(sizeof(UserIO_IntMessageData) <= kMessageBlockSize, "message larger than a pool block");
static_assert(sizeof(UserIO_FloatMessageData) <= kMessageBlockSize, "message larger than a pool block");
static_assert(sizeof(UserIO_VoidPtrMessageData) <= kMessageBlockSize, "message larger than a pool block");
static_assert(sizeof(UserIO_StringMessageData) <= kMessageBlockSize, "message larger than a pool block");
static_assert(sizeof(UserIO_FractionMessageData) <= kMessageBlockSize, "message larger than a pool block");

// Made on first use (the hub touches it at start-up, off the audio thread)
// and kept to the end of the process, so messages freed by late static
// destructors still find it.
CFixedBlockPool& MessagePool()
{
    // Held by pointer and never deleted, so no static destructor tears the pool down at exit. The
    // language makes this first initialisation thread-safe.
    static CFixedBlockPool* pool = new CFixedBlockPool(kMessageBlockSize, kMessagePoolBlocks);
    return *pool;
}

// Converting a NaN or an out-of-range double to int32_t is undefined behaviour, so those cases are
// settled before the cast. A NaN gives 0, 3e9 gives 2147483647, and fractions in range are cut
// toward zero.
int32_t ClampToInt32(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// Starts a message made by a factory: every base field to its default.
template <class T>
T* Prepare(T* message)
{
    // Only null creates a message; one passed in comes back untouched, payload included, and the
    // caller then overwrites what it needs.
    return message ? message : new T();
}

// Writes the address and drops the initial-value mark, so a refilled message does not still pass
// for an initial one. The ctrl ids, flags and isAbsolute are not touched here.
void Address(UserIO_MessageData* message, int32_t id, int32_t deckSet, int32_t deck, int32_t property)
{
    message->id = id;
    message->deckSet = deckSet;
    message->deck = deck;
    message->property = property;
    message->isInitialValue = false;
}

bool IsBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

// Case-sensitive comparison in which null matches nothing, not even another null.
bool SameText(const char16_t* a, const char16_t* b)
{
    if (!a || !b)
        return false;
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    // The loop stops at the first difference or at the end of a, so equality here means both texts
    // ended together: "ab" against "abc" compares the terminator with 'c' and fails.
    return *a == *b;
}

} // namespace

// Forces the first-use construction now, so that a later new or delete on a real-time thread does
// not have to do it.
void WarmUpUserIOMessagePool()
{
    MessagePool();
}

void PrepareUserIOMessagePool() { MessagePool().PrepareStorage(); }

// An unknown set has 0 decks, so a check of the form deck < count rejects every deck in it.
int32_t GetUserIODeckCount(int32_t deckSet)
{
    switch (deckSet) {
    case kDefaultDecks: return 4;
    case kSamplePlayerDecks: return 4;
    case kAbletonDecks: return 8;
    case kPellorDecks: return 2;
    default: return 0;
    }
}

// ---- base ----

UserIO_MessageData::UserIO_MessageData(const UserIO_MessageData& other)
    : id(other.id), ctrlId(other.ctrlId), ctrlShiftId(other.ctrlShiftId), ctrlAltId(other.ctrlAltId),
      deck(other.deck), deckSet(other.deckSet), kind(other.kind), property(other.property), flags(other.flags),
      isInitialValue(other.isInitialValue), isAbsolute(other.isAbsolute)
{
}

UserIO_MessageData::~UserIO_MessageData() = default;

// The base type has no payload to compare, so it never equals anything, itself included; a caller
// looking for changes sees one each time.
bool UserIO_MessageData::Equals(const UserIO_MessageData&) const
{
    return false;
}

UserIO_MessageData* UserIO_MessageData::NewEmptyLike() const
{
    return new UserIO_MessageData(*this);
}

UserIO_MessageData* UserIO_MessageData::Clone() const
{
    return new UserIO_MessageData(*this);
}

// Only real-time threads draw on the pool, which keeps its blocks for the callers that must avoid
// the heap. When the pool yields no block, the request falls through to the global heap rather
// than failing. Derived messages inherit this operator.
void* UserIO_MessageData::operator new(std::size_t size)
{
    if (platform::IsRealtimeThread() && size <= kMessageBlockSize)
        if (void* block = MessagePool().Allocate())
            return block;
    return ::operator new(size);
}

// A message may be made on one thread and freed on another, so the current thread says nothing
// about where the block came from. Ownership is decided by asking the pool, and the wrong branch
// would corrupt one of the two allocators.
void UserIO_MessageData::operator delete(void* block)
{
    if (!block)
        return;
    CFixedBlockPool& pool = MessagePool();
    if (pool.Owns(block))
        pool.Free(block);
    else
        ::operator delete(block);
}

// ---- integer ----

UserIO_IntMessageData::UserIO_IntMessageData(const UserIO_MessageData& base) : UserIO_MessageData(base)
{
    // The base copy brings along the source's kind, which may differ, so it is overwritten here.
    // The other derived constructors do the same.
    kind = kUserIOIntKind;
}

float UserIO_IntMessageData::GetFloat() const
{
    // A range of 0 would divide by zero; such a message reads as 0.
    if (range == 0)
        return 0.0f;
    // Both sides are converted first, since integer division would drop the fraction: value 64
    // with range 127 gives about 0.504, not 0.
    return static_cast<float>(value) / static_cast<float>(range);
}

// Compares the integer reading only; address and range play no part. The test is not symmetric
// across kinds: integer 3 equals float 2.6, which rounds to 3, but float 2.6 does not equal
// integer 3 with range 1.
bool UserIO_IntMessageData::Equals(const UserIO_MessageData& other) const
{
    return other.GetInt() == value;
}

UserIO_MessageData* UserIO_IntMessageData::NewEmptyLike() const
{
    // The cast to the base type selects the constructor that copies the base fields alone. Without
    // it the copy constructor would run and carry the old value and range into the "empty"
    // message. The other kinds rely on the same cast.
    return new UserIO_IntMessageData(static_cast<const UserIO_MessageData&>(*this));
}

UserIO_MessageData* UserIO_IntMessageData::Clone() const
{
    // This constructor leaves the payload at its defaults, so each payload field is copied by
    // hand; a field added to the type must be added here too.
    auto* copy = new UserIO_IntMessageData(static_cast<const UserIO_MessageData&>(*this));
    copy->range = range;
    copy->value = value;
    return copy;
}

// ---- float ----

UserIO_FloatMessageData::UserIO_FloatMessageData(const UserIO_MessageData& base) : UserIO_MessageData(base)
{
    kind = kUserIOFloatKind;
}

int32_t UserIO_FloatMessageData::GetInt() const
{
    // Rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3. Working in double matters near
    // a half: 0.49999997f + 0.5f would round up to 1.0f in float and yield 1, while in double the
    // sum stays below 1 and yields 0.
    const double v = value;
    return ClampToInt32(v > 0.0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5));
}

bool UserIO_FloatMessageData::Equals(const UserIO_MessageData& other) const
{
    return other.GetFloat() == value; // a NaN is never equal
}

UserIO_MessageData* UserIO_FloatMessageData::NewEmptyLike() const
{
    return new UserIO_FloatMessageData(static_cast<const UserIO_MessageData&>(*this));
}

UserIO_MessageData* UserIO_FloatMessageData::Clone() const
{
    auto* copy = new UserIO_FloatMessageData(static_cast<const UserIO_MessageData&>(*this));
    copy->value = value;
    return copy;
}

// ---- pointer ----

UserIO_VoidPtrMessageData::UserIO_VoidPtrMessageData(const UserIO_MessageData& base) : UserIO_MessageData(base)
{
    kind = kUserIOPointerKind;
}

// Compares addresses, so a change inside the object pointed to does not count as a difference.
bool UserIO_VoidPtrMessageData::Equals(const UserIO_MessageData& other) const
{
    return other.GetPointer() == pointer;
}

UserIO_MessageData* UserIO_VoidPtrMessageData::NewEmptyLike() const
{
    return new UserIO_VoidPtrMessageData(static_cast<const UserIO_MessageData&>(*this));
}

UserIO_MessageData* UserIO_VoidPtrMessageData::Clone() const
{
    auto* copy = new UserIO_VoidPtrMessageData(static_cast<const UserIO_MessageData&>(*this));
    // The clone refers to the same object as the source; nothing behind the pointer is duplicated.
    copy->pointer = pointer;
    return copy;
}

// ---- text ----

UserIO_StringMessageData::UserIO_StringMessageData(const UserIO_MessageData& base) : UserIO_MessageData(base)
{
    kind = kUserIOTextKind;
}

bool UserIO_StringMessageData::Equals(const UserIO_MessageData& other) const
{
    if (other.kind != kUserIOTextKind)
        return false;
    const std::u16string* mine = GetText();
    const std::u16string* theirs = other.GetText();
    // Two messages without text are equal, but a missing text differs from an empty one.
    if (!mine || !theirs)
        return !mine && !theirs;
    return *mine == *theirs;
}

UserIO_MessageData* UserIO_StringMessageData::NewEmptyLike() const
{
    return new UserIO_StringMessageData(static_cast<const UserIO_MessageData&>(*this));
}

UserIO_MessageData* UserIO_StringMessageData::Clone() const
{
    auto* copy = new UserIO_StringMessageData(static_cast<const UserIO_MessageData&>(*this));
    copy->hasText = hasText;
    copy->text = text;
    return copy;
}

// Null means "no text", which is distinct from an empty text. The message pool covers the message
// object only: a long text still makes the string allocate its own storage.
void UserIO_StringMessageData::SetText(const char16_t* newText)
{
    if (!newText) {
        hasText = false;
        text.clear();
        return;
    }
    hasText = true;
    text.assign(newText);
}

// Always leaves the message with a text, even an empty one, and keeps embedded null characters,
// where the pointer overload stops at the first.
void UserIO_StringMessageData::SetText(const std::u16string& newText)
{
    hasText = true;
    text.assign(newText);
}

// ---- fraction ----

UserIO_FractionMessageData::UserIO_FractionMessageData(const UserIO_MessageData& base) : UserIO_MessageData(base)
{
    kind = kUserIOFractionKind;
}

float UserIO_FractionMessageData::GetFloat() const
{
    if (!hasFraction || fraction.denominator == 0)
        return 0.0f;
    return static_cast<float>(fraction.numerator) / static_cast<float>(fraction.denominator);
}

int32_t UserIO_FractionMessageData::GetInt() const
{
    if (!hasFraction || fraction.denominator == 0)
        return 0;
    // Integer division truncating toward zero; the one quotient that does
    // not fit (minimum / -1) is clamped.
    return ClampToInt32(static_cast<double>(static_cast<int64_t>(fraction.numerator) / fraction.denominator));
}

// Compares by quotient, so 1/2 equals 2/4, and a message with no fraction equals one whose
// numerator is 0.
bool UserIO_FractionMessageData::Equals(const UserIO_MessageData& other) const
{
    return GetFloat() == other.GetFloat();
}

UserIO_MessageData* UserIO_FractionMessageData::NewEmptyLike() const
{
    return new UserIO_FractionMessageData(static_cast<const UserIO_MessageData&>(*this));
}

UserIO_MessageData* UserIO_FractionMessageData::Clone() const
{
    auto* copy = new UserIO_FractionMessageData(static_cast<const UserIO_MessageData&>(*this));
    copy->hasFraction = hasFraction;
    copy->fraction = fraction;
    return copy;
}

// ---- factories ----

UserIO_IntMessageData* SetUserIOIntMessage(UserIO_IntMessageData* message, int32_t id, int32_t deckSet,
                                           int32_t deck, int32_t value, int32_t property)
{
    message = Prepare(message); // a new one has range 1; an existing one keeps its range
    Address(message, id, deckSet, deck, property);
    message->value = value;
    return message;
}

UserIO_IntMessageData* NewUserIOIntMessage(int32_t id, int32_t deckSet, int32_t deck, int32_t value,
                                           int32_t property)
{
    return SetUserIOIntMessage(nullptr, id, deckSet, deck, value, property);
}

UserIO_FloatMessageData* SetUserIOFloatMessage(UserIO_FloatMessageData* message, int32_t id, int32_t deckSet,
                                               int32_t deck, float value, int32_t property)
{
    message = Prepare(message);
    Address(message, id, deckSet, deck, property);
    message->value = value;
    return message;
}

// Takes the value before the deck, the reverse of the overload below. Integers and floats convert
// into each other implicitly, so check the order at each call.
UserIO_FloatMessageData* NewUserIOFloatMessage(int32_t id, int32_t deckSet, float value, int32_t deck)
{
    return SetUserIOFloatMessage(nullptr, id, deckSet, deck, value, 0);
}

UserIO_FloatMessageData* NewUserIOFloatMessage(int32_t id, int32_t deckSet, int32_t deck, float value,
                                               int32_t property)
{
    return SetUserIOFloatMessage(nullptr, id, deckSet, deck, value, property);
}

UserIO_FractionMessageData* SetUserIOFractionMessage(UserIO_FractionMessageData* message, int32_t deckSet,
                                                     int32_t deck, const UserIOFraction* fraction,
                                                     int32_t property)
{
    message = Prepare(message);
    // The id is fixed, which is why this factory has no id parameter.
    Address(message, kEffectTime, deckSet, deck, property);
    message->hasFraction = fraction != nullptr;
    // The fraction is copied, so the caller's object may go away afterwards. Null resets it,
    // leaving no old numbers in a refilled message.
    message->fraction = fraction ? *fraction : UserIOFraction{};
    return message;
}

UserIO_StringMessageData* SetUserIOStringMessage(UserIO_StringMessageData* message, int32_t id, int32_t deckSet,
                                                 int32_t deck, const char16_t* text, int32_t property)
{
    message = Prepare(message);
    Address(message, id, deckSet, deck, property);
    // Refilling a message with its own text keeps it as it is.
    if (!(text && message->hasText && text == message->text.c_str()))
        message->SetText(text);
    return message;
}

// Always addresses the default deck set and property 0.
UserIO_StringMessageData* NewUserIOStringMessage(int32_t id, int32_t deck, const std::u16string& text)
{
    auto* message = new UserIO_StringMessageData();
    Address(message, id, kDefaultDecks, deck, 0);
    message->SetText(text);
    return message;
}

UserIO_VoidPtrMessageData* SetUserIOVoidPtrMessage(UserIO_VoidPtrMessageData* message, int32_t id,
                                                   int32_t deckSet, int32_t deck, void* pointer,
                                                   int32_t property)
{
    message = Prepare(message);
    Address(message, id, deckSet, deck, property);
    message->pointer = pointer;
    return message;
}

// Reads the upper half of 0..range as negative steps, as a relative encoder sends them. With range
// 127, 1 stays 1 and 63 stays 63, while 127 becomes -1 and 64 becomes -64. The 64-bit operands
// keep the doubling and the subtraction from overflowing.
int32_t GetSignedRelativeValue(const UserIO_MessageData& message)
{
    const int64_t value = message.GetInt();
    const int64_t range = message.GetRange();
    if (2 * value > range)
        return ClampToInt32(static_cast<double>(value - range - 1));
    return static_cast<int32_t>(value);
}

// ---- attribute parsing ----

int32_t ParseUserIODecimal(const char16_t* text)
{
    // Null, empty or non-numeric text gives 0, and whatever follows the digits is ignored: " -7px"
    // gives -7.
    if (!text)
        return 0;
    while (IsBlank(*text))
        ++text;
    bool negative = false;
    if (*text == u'+' || *text == u'-') {
        negative = *text == u'-';
        ++text;
    }
    int64_t magnitude = 0;
    for (; *text >= u'0' && *text <= u'9'; ++text) {
        magnitude = magnitude * 10 + (*text - u'0');
        // The cap keeps the next multiplication by ten well inside 64 bits however many digits
        // follow. It lies beyond the int32_t range for both signs, so a capped number still ends
        // at the matching limit below.
        if (magnitude > int64_t(1) << 32)
            magnitude = int64_t(1) << 32; // keep going past the digits, clamped
    }
    const int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

int32_t ParseUserIODeckSet(const char16_t* text)
{
    static const struct {
        const char16_t* name;
        int32_t deckSet;
    } kSets[] = {{u"kDefaultDecks", kDefaultDecks},
                 {u"kSamplePlayerDecks", kSamplePlayerDecks},
                 {u"kAbletonDecks", kAbletonDecks},
                 {u"kPellorDecks", kPellorDecks}};
    for (const auto& set : kSets)
        if (SameText(text, set.name))
            return set.deckSet;
    // Text that is no known name is read as a number, so a misspelt name gives 0. The number is
    // not range-checked: "9" returns 9, a set for which GetUserIODeckCount reports no decks.
    return ParseUserIODecimal(text);
}

std::unique_ptr<UserIO_MessageData> ParseUserIOMessageAttributes(int count, const char16_t* const* names,
                                                                 const char16_t* const* values)
{
    if (!names || !values || count <= 0)
        return nullptr;
    // A plain base message: it holds the address and the ctrl ids but no value. Deck, deck set and
    // property stay 0 when their attributes are absent, and a repeated attribute overwrites the
    // earlier one.
    auto message = std::make_unique<UserIO_MessageData>();
    message->deck = 0;
    message->deckSet = 0;
    message->property = 0;
    bool haveEvent = false;
    for (int i = 0; i < count; ++i) {
        const char16_t* name = names[i];
        const char16_t* value = values[i];
        // ParseUserIOMessageElement depends on this skip, because it leaves null entries for
        // attributes it rejects.
        if (!name || !value)
            continue;
        if (SameText(name, u"userio_event")) {
            message->id = LookupMessageName(value);
            // Records that the attribute was present, whatever id the lookup returned; without it
            // the whole element yields null.
            haveEvent = true;
        } else if (SameText(name, u"ctrl_userio_event")) {
            message->ctrlId = LookupMessageName(value);
        } else if (SameText(name, u"ctrl_shift_userio_event")) {
            message->ctrlShiftId = LookupMessageName(value);
        } else if (SameText(name, u"ctrl_alt_userio_event")) {
            message->ctrlAltId = LookupMessageName(value);
        } else if (SameText(name, u"deck_id")) {
            message->deck = ParseUserIODecimal(value);
        } else if (SameText(name, u"deck_set")) {
            message->deckSet = ParseUserIODeckSet(value);
        } else if (SameText(name, u"userio_property")) {
            message->property = ParseUserIODecimal(value);
        }
    }
    if (!haveEvent)
        return nullptr;
    return message;
}

std::unique_ptr<UserIO_MessageData> ParseUserIOMessageElement(int count, const char* const* names,
                                                              const char* const* values)
{
    constexpr int kMaxAttributes = 15;
    if (!names || !values || count <= 0)
        return nullptr;
    // Attributes past the fifteenth are dropped, so a "userio_event" placed after them is not seen
    // and the result is null.
    if (count > kMaxAttributes)
        count = kMaxAttributes;
    // These arrays own the converted text that the pointer arrays refer to, so they must outlive
    // the call at the end and stay unchanged once the pointers are taken.
    std::u16string wideNames[kMaxAttributes];
    std::u16string wideValues[kMaxAttributes];
    const char16_t* namePointers[kMaxAttributes] = {};
    const char16_t* valuePointers[kMaxAttributes] = {};
    for (int i = 0; i < count; ++i) {
        // An attribute whose name or value is missing or does not convert
        // is skipped (an empty value converts to empty text).
        if (!names[i] || !values[i])
            continue;
        wideNames[i] = Utf8ToWide(names[i]);
        wideValues[i] = Utf8ToWide(values[i]);
        // An empty result from a non-empty value is how a failed conversion shows; testing the
        // first source byte tells it from a value that really was empty.
        if (wideNames[i].empty() || (wideValues[i].empty() && values[i][0] != '\0'))
            continue;
        namePointers[i] = wideNames[i].c_str();
        valuePointers[i] = wideValues[i].c_str();
    }
    // The full count is passed, since rejected entries keep their slots as nulls. The message
    // keeps only ids and numbers from the texts, so the local strings may go when this returns.
    return ParseUserIOMessageAttributes(count, namePointers, valuePointers);
}
