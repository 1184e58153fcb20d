#pragma once

#include "core/DeckComponent.h"
#include "core/UserIOMessageData.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The UserIO message hub: the exchange of control values between widgets,
// MIDI mappings and controller code on one side and the deck engine, mixer,
// effect units and library managers on the other.
//
// Input: SendUserIOMessage hands a message to every receiver registered for
// its id, deck set and deck, at once on the caller's thread, or on the next
// GUI tick when it must wait (a GUI-thread-only id sent from another thread,
// or a message of the same id still queued). The hub keeps the last message
// of every id, deck set, deck and property.
// Output: output controllers publish the state they own; on every GUI tick
// (FlushUserOutputUpdates, called by DrainUserIOQueue) each changed value is
// handed to the output receivers bound to its id, and persisted values are
// written to the settings store.
//
// Threads: the hub is ready from static initialisation; the thread that
// initialised it (the main thread, which becomes the GUI thread) is its
// owner. SendUserIOMessage, QueueUserIOMessage and GetLastUserIOValue may be
// called from any thread, the audio and MIDI threads included: on a
// real-time thread they never wait on a lock (a busy slot, or one that
// nothing used yet, sends the message to the GUI tick instead) and
// allocate nothing when the message was built on that thread (it then comes
// from the message pool). Input receivers register and unregister from any
// non-real-time thread; once
// UnregisterUserIOReceiver returns, the receiver is not called again from
// another thread. The drain and everything on the output side belong to the
// GUI thread (the output functions are locked by the bindings lock, so other
// threads may call them too, waiting for a running flush).

// Interface of every receiver of UserIO messages. The message belongs to the
// hub: a receiver reads it during the call and neither frees nor keeps it.
class CUserIOMessageReceiver {
public:
    virtual ~CUserIOMessageReceiver() = default;
    // True when handled. Any-thread ids arrive on the sender's thread.
    virtual bool OnUserIOMessage(int32_t id, const UserIO_MessageData& message) = 0;
};

class CUserOutputMessageReceiver;

// The output receivers bound to one id, deck set and deck. Safe to change
// (from a receiver's OnUserOutput too) while it is being walked.
//
// Threads: used only under the hub's bindings lock (GUI thread in practice).
class CUserOutputReceiverList {
public:
    bool Add(CUserOutputMessageReceiver* receiver);
    bool Remove(CUserOutputMessageReceiver* receiver);
    bool Contains(const CUserOutputMessageReceiver* receiver) const;
    size_t Count() const;
    // Calls f(receiver) for each receiver in registration order; receivers
    // removed during the walk are skipped, those added are not visited.
    template <class F>
    void ForEach(F f)
    {
        ++m_walking;
        const size_t end = m_items.size();
        for (size_t i = 0; i < end; ++i)
            if (m_items[i])
                f(m_items[i]);
        if (--m_walking == 0)
            Compact();
    }
    void Clear();

private:
    void Compact();
    std::vector<CUserOutputMessageReceiver*> m_items;
    int m_walking = 0;
};

// Base class of the objects that own a state and publish it as output
// values (a deck's play state, a fader level, an effect parameter).
//
// Threads: the hub calls every virtual here on the GUI thread, under its
// bindings lock. MakeOutputMessage reads the owner's state, which the audio
// thread may change: such state is atomic or read under the owner's lock.
class CUserOutputController {
public:
    virtual ~CUserOutputController() = default;

    // Builds the value for (id, deck, current's property), compares it with
    // `current`, hands a changed (or initial) value to every receiver of
    // `receivers` whose property matches and writes a persisted value to the
    // settings store. Returns the new current message, or null when nothing
    // changed (then the hub keeps `current`).
    virtual UserIO_MessageData* PublishOutput(CUserOutputReceiverList& receivers, UserIO_MessageData* current,
                                              UserIO_MessageData* spare, int32_t id, int32_t deck);
    // The current value of (id, deck, property): fill and return `spare`
    // (an empty message of the kind returned last time, or null the first
    // time) or return a new message. Null means no value.
    virtual UserIO_MessageData* MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck,
                                                  int32_t property) = 0;
    // The settings-store value name that persists (id, deck, property), or
    // empty for none; `persist` (passed in as 0) is set to 1 or more for a
    // value that is read at registration and written on every change.
    virtual std::u16string GetSettingName(int32_t id, int32_t deck, int32_t property, int32_t& persist);
    // kUserIOFloatKind: float value; kUserIOIntKind: integer; anything
    // else: flag.
    virtual int32_t GetValueKind(int32_t id);
    virtual float GetDefaultValue(int32_t id);

    // Fills `spare` (when it is an integer message, else a new one) with
    // the controller's deck set, the deck, value 1 or 0 and property 0.
    UserIO_MessageData* MakeBoolOutput(UserIO_MessageData* spare, int32_t id, bool flag, int32_t deck);

    int32_t deckSet = kDefaultDecks;
    void* playerManager = nullptr; // the player manager whose decks it reports; not owned
    int32_t propertyCount = 1;     // publishes firstProperty .. firstProperty + propertyCount - 1
    int32_t firstProperty = 0;
    // MakeOutputMessage only reads (it changes no state of its own, wanted
    // or not) and the setting names depend on the id, deck and property
    // alone: a flush then leaves a value that no receiver is bound to and
    // that is not persisted uncomputed, and makes it when a receiver comes.
    bool pureOutputs = false;
    // Whether the output of `id` is pure as above; asked once as it binds.
    // Base: pureOutputs.
    virtual bool IsOutputPure(int32_t id)
    {
        (void)id;
        return pureOutputs;
    }
};

// Base class of output consumers (widgets, controller lights and displays),
// bound by the layout attributes "userio_output" and "userio_property".
// Destroying it unregisters it from every output id it was bound to.
//
// Threads: GUI thread. OnUserOutput is called on the GUI thread during a
// flush.
class CUserOutputMessageReceiver : public CDeckComponent {
public:
    CUserOutputMessageReceiver() = default;
    ~CUserOutputMessageReceiver() override;
    CUserOutputMessageReceiver(const CUserOutputMessageReceiver&) = delete;
    CUserOutputMessageReceiver& operator=(const CUserOutputMessageReceiver&) = delete;

    virtual void OnUserOutput(const UserIO_MessageData& message) = 0;

    // Reads the deck attributes, then "userio_output" (a message name) and
    // "userio_property" (decimal); binds the receiver when "userio_output"
    // was given.
    void ParseOutputAttributes(int count, const char16_t* const* names, const char16_t* const* values);
    // Binds the receiver to the id named by every attribute `attribute` and
    // keeps the ids (the first and the newest). Returns the id bound last,
    // or -1 when none.
    int32_t BindOutputAttribute(const char16_t* attribute, int count, const char16_t* const* names,
                                const char16_t* const* values);

    int32_t outputId = -1;
    int32_t property = 0;
    std::vector<int32_t> extraOutputIds; // at most two
};

// A shared, read-only hold on a stored last value: the message stays alive
// while any reference to it exists, whatever the hub stores meanwhile.
//
// Threads: one reference object per thread; copies may live on different
// threads (the count is atomic). Dropped on a real-time thread, the last
// reference leaves the delete to the GUI tick.
class CUserIOMessageRef {
public:
    CUserIOMessageRef() = default;
    ~CUserIOMessageRef();
    CUserIOMessageRef(const CUserIOMessageRef& other);
    CUserIOMessageRef(CUserIOMessageRef&& other) noexcept;
    CUserIOMessageRef& operator=(CUserIOMessageRef other) noexcept;

    const UserIO_MessageData* get() const { return m_message; }
    const UserIO_MessageData* operator->() const { return m_message; }
    const UserIO_MessageData& operator*() const { return *m_message; }
    explicit operator bool() const { return m_message != nullptr; }

private:
    friend struct UserIOHubAccess;
    explicit CUserIOMessageRef(UserIO_MessageData* adopted) : m_message(adopted) {}
    UserIO_MessageData* m_message = nullptr;
};

// ---- input side ----

// Adds the receiver for (id, deck set, deck); deck < 0 adds it to every deck
// of the set. Ignored for ids outside 0..407, deck sets outside 0..3 and
// decks at or beyond the set's count. A receiver is never listed twice.
void RegisterUserIOReceiver(int32_t id, CUserIOMessageReceiver* receiver, int32_t deck, int32_t deckSet);
void UnregisterUserIOReceiver(int32_t id, CUserIOMessageReceiver* receiver, int32_t deck, int32_t deckSet);

// Hands the message to the hub (it owns it from now on, in every case).
// Delivered at once on this thread to the receivers of (id, its deck set,
// its deck; deck -1 reads as 0) unless it must wait: then it is queued for
// the next GUI tick and the result is false. `force` delivers at once
// whatever the thread. Ids outside 0..407, deck sets outside 0..3 and decks
// at or beyond the set's count are refused (false, nothing delivered or
// stored). The result is the OR of the receivers' answers.
bool SendUserIOMessage(int32_t id, UserIO_MessageData* message, bool force = false);
// A new Float message of that id, deck, deck set and value (property 0),
// sent unforced.
bool SendUserIOFloatMessage(int32_t id, int32_t deck, float value, int32_t deckSet);
// Diagnostics: called with every message just before it is delivered (on
// the delivering thread, the audio thread included: the hook must not
// block there). Null removes it.
using UserIOTraceHook = void (*)(int32_t id, const UserIO_MessageData& message);
void SetUserIOTraceHook(UserIOTraceHook hook);
// Queues the message for the next GUI tick (the hub owns it). Any thread.
void QueueUserIOMessage(int32_t id, UserIO_MessageData* message);

// GUI tick entry point: delivers the queued messages in queue order, frees
// messages retired by real-time threads, then FlushUserOutputUpdates.
void DrainUserIOQueue();

// The last message stored for the slot (deck and property below 0 read as
// 0), or an empty reference.
CUserIOMessageRef GetLastUserIOValue(int32_t id, int32_t deck, int32_t deckSet, int32_t property);

// True for the 35 ids delivered synchronously only on the GUI thread.
bool IsUserIOGuiThreadOnly(int32_t id);

// ---- output side ----

// Binds the controller's output of `id` for each of its properties and for
// the deck (every deck of the set when deck < 0), and queues the initial
// value of persisted outputs (restored from the settings store).
void RegisterUserOutputController(int32_t id, CUserOutputController* controller, int32_t deck, int32_t deckSet);
// Removes every binding of the controller for the id, over every deck,
// property and deck set.
void UnregisterUserOutputController(int32_t id, CUserOutputController* controller, int32_t deck, int32_t deckSet);
// Adds the receiver to the output list of the deck (every deck of the set
// when deck < 0). Bound to one deck, it receives the current value on the
// next flush; bound to every deck, it receives the next change.
void RegisterUserOutputReceiver(int32_t id, CUserOutputMessageReceiver* receiver, int32_t deck, int32_t deckSet);
void UnregisterUserOutputReceiver(int32_t id, CUserOutputMessageReceiver* receiver, int32_t deck, int32_t deckSet);
// Publishes changed values; called by DrainUserIOQueue.
void FlushUserOutputUpdates();

// ---- lifetime ----

// Process-wide construction: makes sure the tables exist and records the
// calling thread as the owner (GUI) thread.
void InitUserIOHub();
// Exit: empties every list, frees every stored, queued and retired message
// and every binding. The hub stays usable (empty) afterwards.
void FreeUserIOHub();
// Tests: FreeUserIOHub, then InitUserIOHub on the calling thread.
void ResetUserIOHubForTesting();
// Messages queued and not yet delivered (informative).
size_t PendingUserIOMessageCount();
