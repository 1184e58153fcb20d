#pragma once

#include "core/MessageNames.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// UserIO messages: the control values that widgets, controller mappings,
// the deck engine, the mixer and the effect units exchange through the
// UserIO message hub (core/UserIOHub.h).
//
// A message is addressed to a UserIO id (0..407), a deck set and a deck
// inside it (-1 = none) and a property (-1 = none), and carries one of five
// payload kinds. Every kind can be read as a number, a flag, a text, a
// fraction or a pointer through the getters, and compared with any other.
//
// Threads: a message belongs to one thread at a time. Once handed to the
// hub it is read-only and shared (receivers read it, never keep or free it).
// Messages created on a real-time thread come from a preallocated pool, so
// building an integer, float, pointer or fraction message there does not
// touch the heap (a text payload does).

// Deck sets and their deck counts.
enum UserIODeckSet : int32_t {
    kDefaultDecks = 0,      // 4 decks
    kSamplePlayerDecks = 1, // 4 decks
    kAbletonDecks = 2,      // 8 decks
    kPellorDecks = 3,       // 2 decks
};
constexpr int32_t kNumUserIODeckSets = 4;
constexpr int32_t kMaxUserIODecks = 8;
// Decks of a set; 0 for a set outside 0..3.
int32_t GetUserIODeckCount(int32_t deckSet);

// Payload kinds (the `kind` field).
enum UserIOMessageKind : int32_t {
    kUserIOTemplateKind = -1, // a plain UserIO_MessageData: no payload
    kUserIOIntKind = 0,
    kUserIOFloatKind = 1,
    kUserIOPointerKind = 2,
    kUserIOTextKind = 3,
    kUserIOFractionKind = 4,
};

struct UserIOFraction {
    int32_t numerator = 0;
    int32_t denominator = 0;
};

class UserIO_MessageData {
public:
    // A template: no payload, deck -1, property -1, flags clear.
    UserIO_MessageData() : UserIO_MessageData(kUserIOTemplateKind) {}
    // Copies every base field, both flags included (not the payload).
    UserIO_MessageData(const UserIO_MessageData& other);
    UserIO_MessageData& operator=(const UserIO_MessageData&) = delete;
    virtual ~UserIO_MessageData();

    virtual float GetFloat() const { return 0.0f; }
    virtual bool GetBool() const { return false; }
    virtual int32_t GetInt() const { return 0; }
    // Null when the message has no text.
    virtual const std::u16string* GetText() const { return nullptr; }
    virtual const UserIOFraction* GetFraction() const { return nullptr; }
    virtual void* GetPointer() const { return nullptr; }
    // Not symmetric across kinds: an integer message equals any message
    // whose GetInt matches.
    virtual bool Equals(const UserIO_MessageData& other) const;
    // Integer messages: their range; every other kind: -1.
    virtual int32_t GetRange() const { return -1; }

    // A new message of the same kind with this one's base fields and an
    // empty payload (integer: range 1, value 0; text, fraction: none).
    virtual UserIO_MessageData* NewEmptyLike() const;
    // A full copy, payload included.
    virtual UserIO_MessageData* Clone() const;

    // Pool-backed allocation: on a real-time thread the message comes from
    // a preallocated pool (heap only when the pool is exhausted).
    static void* operator new(std::size_t size);
    static void operator delete(void* block);

    int32_t id = 0;
    int32_t ctrlId = 0;      // "ctrl_userio_event"
    int32_t ctrlShiftId = 0; // "ctrl_shift_userio_event"
    int32_t ctrlAltId = 0;   // "ctrl_alt_userio_event"
    int32_t deck = -1;
    int32_t deckSet = kDefaultDecks;
    int32_t kind;
    int32_t property = -1;
    uint32_t flags = 0;          // sender-defined bits; the hub never reads them
    bool isInitialValue = false; // a state to show or restore, not a user action
    bool isAbsolute = false;     // set the state to the value, do not toggle

protected:
    explicit UserIO_MessageData(int32_t payloadKind) : kind(payloadKind) {}

private:
    // Hub bookkeeping, not part of the message's value.
    friend struct UserIOHubAccess;
    std::atomic<int32_t> m_hubReferences{0};
    UserIO_MessageData* m_hubNext = nullptr;
    int32_t m_hubQueuedId = 0;
};

class UserIO_IntMessageData : public UserIO_MessageData {
public:
    UserIO_IntMessageData() : UserIO_MessageData(kUserIOIntKind) {}
    // Takes the base part of `base` (range 1, value 0 for the caller to set).
    explicit UserIO_IntMessageData(const UserIO_MessageData& base);

    float GetFloat() const override;
    bool GetBool() const override { return value != 0; }
    int32_t GetInt() const override { return value; }
    bool Equals(const UserIO_MessageData& other) const override;
    int32_t GetRange() const override { return range; }
    UserIO_MessageData* NewEmptyLike() const override;
    UserIO_MessageData* Clone() const override;

    int32_t range = 1;
    int32_t value = 0;
};

class UserIO_FloatMessageData : public UserIO_MessageData {
public:
    UserIO_FloatMessageData() : UserIO_MessageData(kUserIOFloatKind) {}
    explicit UserIO_FloatMessageData(const UserIO_MessageData& base);

    float GetFloat() const override { return value; }
    bool GetBool() const override { return value > 0.0f; }
    int32_t GetInt() const override; // nearest, halves away from zero, clamped
    bool Equals(const UserIO_MessageData& other) const override;
    UserIO_MessageData* NewEmptyLike() const override;
    UserIO_MessageData* Clone() const override;

    float value = 0.0f;
};

class UserIO_VoidPtrMessageData : public UserIO_MessageData {
public:
    UserIO_VoidPtrMessageData() : UserIO_MessageData(kUserIOPointerKind) {}
    explicit UserIO_VoidPtrMessageData(const UserIO_MessageData& base);

    void* GetPointer() const override { return pointer; }
    bool Equals(const UserIO_MessageData& other) const override;
    UserIO_MessageData* NewEmptyLike() const override;
    UserIO_MessageData* Clone() const override;

    void* pointer = nullptr; // not owned: the sender keeps the object alive
};

class UserIO_StringMessageData : public UserIO_MessageData {
public:
    UserIO_StringMessageData() : UserIO_MessageData(kUserIOTextKind) {}
    explicit UserIO_StringMessageData(const UserIO_MessageData& base);

    const std::u16string* GetText() const override { return hasText ? &text : nullptr; }
    bool Equals(const UserIO_MessageData& other) const override;
    UserIO_MessageData* NewEmptyLike() const override;
    UserIO_MessageData* Clone() const override;

    // Null text (hasText false) and empty text are different values.
    void SetText(const char16_t* newText);
    void SetText(const std::u16string& newText);

    bool hasText = false;
    std::u16string text;
};

class UserIO_FractionMessageData : public UserIO_MessageData {
public:
    UserIO_FractionMessageData() : UserIO_MessageData(kUserIOFractionKind) {}
    explicit UserIO_FractionMessageData(const UserIO_MessageData& base);

    // Numerator / denominator; 0 without a fraction or with denominator 0.
    float GetFloat() const override;
    int32_t GetInt() const override;
    const UserIOFraction* GetFraction() const override { return hasFraction ? &fraction : nullptr; }
    bool Equals(const UserIO_MessageData& other) const override;
    UserIO_MessageData* NewEmptyLike() const override;
    UserIO_MessageData* Clone() const override;

    bool hasFraction = false;
    UserIOFraction fraction;
};

// Factories. Each Set... takes an existing message of the right kind or
// null (then it creates one starting from deck -1, property -1), writes the
// fields it names, clears isInitialValue and returns the message. The New...
// forms always create.
UserIO_IntMessageData* SetUserIOIntMessage(UserIO_IntMessageData* message, int32_t id, int32_t deckSet,
                                           int32_t deck, int32_t value, int32_t property);
UserIO_IntMessageData* NewUserIOIntMessage(int32_t id, int32_t deckSet, int32_t deck, int32_t value,
                                           int32_t property);
UserIO_FloatMessageData* SetUserIOFloatMessage(UserIO_FloatMessageData* message, int32_t id, int32_t deckSet,
                                               int32_t deck, float value, int32_t property);
// Property 0. Note the argument order: value before deck.
UserIO_FloatMessageData* NewUserIOFloatMessage(int32_t id, int32_t deckSet, float value, int32_t deck);
// The same with every field given, in the order of the integer factory.
UserIO_FloatMessageData* NewUserIOFloatMessage(int32_t id, int32_t deckSet, int32_t deck, float value,
                                               int32_t property);
// Always id kEffectTime (311), the only fraction message. The pair is
// copied; null leaves the message without a fraction.
UserIO_FractionMessageData* SetUserIOFractionMessage(UserIO_FractionMessageData* message, int32_t deckSet,
                                                     int32_t deck, const UserIOFraction* fraction,
                                                     int32_t property);
// The text is copied into the message's own buffer (reusing its capacity);
// null gives a message without text.
UserIO_StringMessageData* SetUserIOStringMessage(UserIO_StringMessageData* message, int32_t id, int32_t deckSet,
                                                 int32_t deck, const char16_t* text, int32_t property);
// Deck set 0, property 0.
UserIO_StringMessageData* NewUserIOStringMessage(int32_t id, int32_t deck, const std::u16string& text);
UserIO_VoidPtrMessageData* SetUserIOVoidPtrMessage(UserIO_VoidPtrMessageData* message, int32_t id,
                                                   int32_t deckSet, int32_t deck, void* pointer,
                                                   int32_t property);

// The message template of a layout element or mapping element: reads the
// attributes "userio_event" (required, else null), "ctrl_userio_event",
// "ctrl_shift_userio_event", "ctrl_alt_userio_event" (message names),
// "deck_id", "userio_property" (decimal) and "deck_set" ("kDefaultDecks",
// "kSamplePlayerDecks", "kAbletonDecks", "kPellorDecks" or decimal). Names
// are exact and case-sensitive; a later attribute overrides an earlier one;
// others are ignored. Absent values read as 0. Null arrays or entries are
// skipped.
std::unique_ptr<UserIO_MessageData> ParseUserIOMessageAttributes(int count, const char16_t* const* names,
                                                                 const char16_t* const* values);
// The same for UTF-8 attributes of a mapping document; only the first 15
// attributes are read.
std::unique_ptr<UserIO_MessageData> ParseUserIOMessageElement(int count, const char* const* names,
                                                              const char* const* values);

// Decimal text read like the C library's atoi (leading blanks and a sign,
// stops at the first non-digit, 0 when nothing parses), clamped to 32 bits.
int32_t ParseUserIODecimal(const char16_t* text);
// "kDefaultDecks" .. "kPellorDecks", else decimal.
int32_t ParseUserIODeckSet(const char16_t* text);

// A relative controller value as a signed step: the integer value v, or
// v - range - 1 when v is above half the message's range (two's complement
// within the range: with range 127, 1 is +1 and 127 is -1).
int32_t GetSignedRelativeValue(const UserIO_MessageData& message);

// Builds the real-time message pool now (start-up, off the audio thread).
void WarmUpUserIOMessagePool();
// Brings in the memory pages of the whole pool (any thread but the audio
// thread; the pool may be in use meanwhile). The start-up does it once its
// first frame is out.
void PrepareUserIOMessagePool();
