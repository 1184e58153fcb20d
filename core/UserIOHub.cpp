#include "core/UserIOHub.h"

#include "core/Lock.h"
#include "core/ReceiverList.h"
#include "core/SettingsStore.h"
#include "platform/RealtimeThread.h"
#include "platform/Window.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>
#include <type_traits>

using namespace std::string_view_literals;

// Access to the hub's bookkeeping fields inside a message.
struct UserIOHubAccess {
    static std::atomic<int32_t>& References(UserIO_MessageData* m) { return m->m_hubReferences; }
    static UserIO_MessageData*& Next(UserIO_MessageData* m) { return m->m_hubNext; }
    static int32_t& QueuedId(UserIO_MessageData* m) { return m->m_hubQueuedId; }
    static CUserIOMessageRef Adopt(UserIO_MessageData* m) { return CUserIOMessageRef(m); }
};

namespace {

using Access = UserIOHubAccess;

constexpr int32_t kDeckOffset[kNumUserIODeckSets] = {0, 4, 8, 16};
constexpr int32_t kSlotsPerId = 18; // 4 + 4 + 8 + 2
constexpr size_t kSlotCount = size_t(kNumUserIOMessages) * kSlotsPerId;
constexpr size_t kReservedProperties = 4;
// A property index comes from layout and mapping files; one far beyond any
// real use is refused rather than growing a slot without bound.
constexpr int32_t kMaxProperty = 1023;

constexpr int32_t kGuiThreadOnlyIds[] = {
    kLibraryArea, kNavigationTab, kSortRotate, kAddToPrepare, kNavigationUp, kNavigationDown,
    kNavigationForward, kNavigationBack, kNavigationPush, kSortByBPM, kSortBySongTitle, kSortByArtist,
    kSortByAlbum, kSortByCrateOrder, kPioneerSortRotateFwd, kPioneerSortRotateRev, kLoadTrack, kPrevTrack,
    kNextTrack, kInstantDouble, kTouchSeek, kAlphabetJump, kTouchSearchStrip, kRecModeOff, kAuxOn,
    kEffectSingleSouceAssign, kEffectMultiSouceAssign, kEffectMixAssign, kEffectAuxAssign, kEffectSourceSelector,
    kDeckActive, kDeckConnected, kDeckSlot, kInsertTask, kToggleLayoutOptions};
static_assert(sizeof(kGuiThreadOnlyIds) / sizeof(kGuiThreadOnlyIds[0]) == 35, "35 GUI-thread-only ids");

struct Slot {
    Slot() { lastValues.reserve(kReservedProperties); }
    CReceiverList receivers;
    // Guarded by receivers.Lock(); one reference each.
    std::vector<UserIO_MessageData*> lastValues;
    // Guarded by the bindings lock.
    CUserOutputReceiverList outputs;
};

struct Binding {
    int32_t deck;
    int32_t id;
    int32_t deckSet;
    CUserOutputController* controller; // null once unregistered during a flush
    UserIO_MessageData* current;       // owned
    UserIO_MessageData* spare;         // owned, may be null
    // The controller's output of this id only reads and is not persisted:
    // a flush may leave it uncomputed while no receiver is bound.
    bool mayIdle = false;
    // Left uncomputed by a flush (nobody received it): the value is made
    // afresh when a receiver comes. While the binding idles, a flush that
    // passes it is counted by idleSince instead (see IsStale).
    bool stale = false;
    // The slot of (id, deck set, deck) once something made it (slots live as
    // long as the process): the flush then finds the output list without
    // the slot table.
    Slot* slot = nullptr;
    // Registration order (from 1): the order of the flush walk.
    uint64_t order = 0;
    // While idle: flushes up to this number did not pass it idle.
    uint64_t idleSince = 0;
};

bool IsValidUserIOId(int32_t id)
{
    return id >= 0 && id < kNumUserIOMessages;
}

bool IsValidSet(int32_t deckSet)
{
    return deckSet >= 0 && deckSet < kNumUserIODeckSets;
}

// The hub's tables.
//
// A slot is made on its first use (a receiver, a stored value, an output
// list): most of the 7,344 addresses are never used, and making them all
// wrote a megabyte before the program's first line ran. The table of slot
// pointers is cleared memory from the heap (fresh pages there are not
// written by the clearing). Slots stay for the life of the process.
//
// Threads: slots are locked one at a time (receivers and last values under
// the slot's list lock, taken only briefly; a real-time thread only tries
// it, and makes no slot). Output lists and bindings are under the bindings
// lock, GUI thread in practice. The queue and the retired list are
// lock-free stacks pushed by any thread and taken whole by the GUI thread.
// Queued counts are atomics.
class CUserIOHub {
public:
    CUserIOHub()
        : m_slots(static_cast<std::atomic<Slot*>*>(std::calloc(kSlotCount, sizeof(std::atomic<Slot*>))))
    {
        // Cleared memory holds null pointers; the placement makes no write.
        static_assert(std::is_trivially_default_constructible<std::atomic<Slot*>>::value, "cleared memory holds the table");
        if (!m_slots)
            throw std::bad_alloc();
        for (size_t i = 0; i < kSlotCount; ++i)
            new (&m_slots[i]) std::atomic<Slot*>;
        for (auto& count : m_queuedCount)
            count.store(0, std::memory_order_relaxed);
        for (int32_t id : kGuiThreadOnlyIds)
            m_guiOnly[id] = true;
        m_owner.store(std::this_thread::get_id());
        WarmUpUserIOMessagePool();
    }

    // The slot, made now when it was not yet (not on a real-time thread).
    Slot& At(int32_t id, int32_t deckSet, int32_t deck)
    {
        std::atomic<Slot*>& entry = m_slots[SlotIndex(id, deckSet, deck)];
        Slot* slot = entry.load(std::memory_order_acquire);
        if (slot)
            return *slot;
        auto made = std::make_unique<Slot>();
        if (entry.compare_exchange_strong(slot, made.get(), std::memory_order_acq_rel, std::memory_order_acquire))
            return *made.release();
        return *slot; // another thread made it first
    }
    // The slot, or null when nothing used it yet.
    Slot* Find(int32_t id, int32_t deckSet, int32_t deck) const
    {
        return m_slots[SlotIndex(id, deckSet, deck)].load(std::memory_order_acquire);
    }

    // Whether the slot's output list has a receiver, kept beside the slots
    // (small enough to stay in the cache): a flush reads it for every
    // binding. Guarded by the bindings lock.
    bool HasOutputReceivers(int32_t id, int32_t deckSet, int32_t deck) const
    {
        return m_hasOutputReceivers[SlotIndex(id, deckSet, deck)];
    }
    // After a change of the slot's output list: true when the slot gained
    // its first receiver or lost its last.
    bool NoteOutputReceivers(int32_t id, int32_t deckSet, int32_t deck)
    {
        const size_t index = SlotIndex(id, deckSet, deck);
        const Slot* slot = Find(id, deckSet, deck);
        const bool has = slot && slot->outputs.Count() != 0;
        if (m_hasOutputReceivers[index] == has)
            return false;
        m_hasOutputReceivers[index] = has;
        return true;
    }

    bool IsGuiOnly(int32_t id) const { return IsValidUserIOId(id) && m_guiOnly[id]; }
    bool OnOwnerThread() const { return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
    void SetOwner() { m_owner.store(std::this_thread::get_id()); }

    std::atomic<int32_t>& QueuedCount(int32_t id) { return m_queuedCount[id]; }

    static void Push(std::atomic<UserIO_MessageData*>& head, UserIO_MessageData* message)
    {
        UserIO_MessageData*& next = Access::Next(message);
        next = head.load(std::memory_order_relaxed);
        while (!head.compare_exchange_weak(next, message, std::memory_order_release, std::memory_order_relaxed)) {
        }
    }

    // Everything pushed so far, oldest first.
    static UserIO_MessageData* TakeAll(std::atomic<UserIO_MessageData*>& head)
    {
        UserIO_MessageData* newest = head.exchange(nullptr, std::memory_order_acquire);
        UserIO_MessageData* oldest = nullptr;
        while (newest) {
            UserIO_MessageData* next = Access::Next(newest);
            Access::Next(newest) = oldest;
            oldest = newest;
            newest = next;
        }
        return oldest;
    }

    std::atomic<UserIO_MessageData*> queue{nullptr};
    std::atomic<size_t> pending{0};
    std::atomic<UserIO_MessageData*> retired{nullptr};

    CLock bindingsLock;
    std::vector<Binding*> bindings; // registration order
    // The bindings a flush visits, in registration order: those that may
    // not idle and those whose slot has a receiver. Mostly a few hundred of
    // the thousands bound.
    std::vector<Binding*> active;
    uint64_t nextOrder = 1;
    uint64_t flushNumber = 0;   // flushes started
    uint64_t flushPosition = 0; // order of the binding the running flush is at
    uint64_t activeChanges = 0; // bumped on every change of `active`
    int flushing = 0;
    bool bindingsRemoved = false;

private:
    static size_t SlotIndex(int32_t id, int32_t deckSet, int32_t deck)
    {
        return size_t(id) * kSlotsPerId + size_t(kDeckOffset[deckSet] + deck);
    }

    std::atomic<Slot*>* m_slots; // kSlotCount entries, never freed (as the hub)
    std::vector<bool> m_hasOutputReceivers = std::vector<bool>(kSlotCount);
    std::atomic<int32_t> m_queuedCount[kNumUserIOMessages];
    bool m_guiOnly[kNumUserIOMessages] = {};
    std::atomic<std::thread::id> m_owner;
};

// Never destroyed: receivers and controllers that outlive static
// destruction may still unregister safely.
CUserIOHub& Hub()
{
    static CUserIOHub* hub = new CUserIOHub();
    return *hub;
}

// Static initialisation happens on the main thread, which becomes the GUI
// thread: it is the hub's owner from the start.
const bool g_hubReady = (Hub(), true);

// Frees a message nobody references any more. On a real-time thread the
// delete (heap memory, text buffers) is left to the GUI thread's drain.
void Dispose(UserIO_MessageData* message)
{
    if (platform::IsRealtimeThread())
        CUserIOHub::Push(Hub().retired, message);
    else
        delete message;
}

void Release(UserIO_MessageData* message)
{
    if (message && Access::References(message).fetch_sub(1, std::memory_order_acq_rel) == 1)
        Dispose(message);
}

void AddReference(UserIO_MessageData* message)
{
    Access::References(message).fetch_add(1, std::memory_order_relaxed);
}

void FreeRetired()
{
    for (UserIO_MessageData* m = CUserIOHub::TakeAll(Hub().retired); m;) {
        UserIO_MessageData* next = Access::Next(m);
        delete m;
        m = next;
    }
}

// Stores and delivers now. The message is validated and unreferenced.
bool Deliver(int32_t id, UserIO_MessageData* message)
{
    CUserIOHub& hub = Hub();
    const int32_t deck = message->deck < 0 ? 0 : message->deck;
    const size_t index = size_t(std::max(message->property, 0));
    const bool realtime = platform::IsRealtimeThread();
    Slot* found = realtime ? hub.Find(id, message->deckSet, deck) : &hub.At(id, message->deckSet, deck);
    if (!found) {
        // Nothing used the address yet (so no receiver is listed): the audio
        // thread makes no slot, the GUI tick stores the message.
        QueueUserIOMessage(id, message);
        return false;
    }
    Slot& slot = *found;

    CLock& lock = slot.receivers.Lock();
    if (realtime) {
        if (!lock.TryEnter()) {
            // The slot is being changed right now; the audio thread does not
            // wait: the message goes to the GUI tick instead.
            QueueUserIOMessage(id, message);
            return false;
        }
    } else {
        lock.Enter();
    }
    // One reference for the store, one for this delivery.
    Access::References(message).store(2, std::memory_order_relaxed);
    CReceiverSnapshot snapshot;
    snapshot.TakeLocked(slot.receivers);
    if (index >= slot.lastValues.size())
        slot.lastValues.resize(index + 1, nullptr);
    UserIO_MessageData* replaced = slot.lastValues[index];
    slot.lastValues[index] = message;
    lock.Leave();

    // A delivery still reading the replaced message holds its own
    // reference; the message is freed when the last one goes.
    Release(replaced);

    bool handled = false;
    for (size_t i = 0; i < snapshot.Count(); ++i) {
        if (auto* receiver = static_cast<CUserIOMessageReceiver*>(snapshot.ReceiverToCall(i)))
            handled |= receiver->OnUserIOMessage(id, *message);
        snapshot.Done(i);
    }
    Release(message);
    return handled;
}

// Applies fn(deck) to the decks an address names: every deck of the set
// for deck < 0, else that one deck. False when the address is refused.
template <class F>
bool ForDecks(int32_t id, int32_t deck, int32_t deckSet, F fn)
{
    if (!IsValidUserIOId(id) || !IsValidSet(deckSet))
        return false;
    const int32_t count = GetUserIODeckCount(deckSet);
    if (deck >= count)
        return false;
    if (deck < 0) {
        for (int32_t d = 0; d < count; ++d)
            fn(d);
    } else {
        fn(deck);
    }
    return true;
}

int32_t TruncateToInt32(double value)
{
    if (std::isnan(value))
        return 0;
    value = std::trunc(value);
    if (value >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

void DeleteBindingMessages(Binding* binding)
{
    if (binding->spare != binding->current)
        delete binding->spare;
    delete binding->current;
    binding->spare = nullptr;
    binding->current = nullptr;
}

// The binding's new value (from its controller) becomes its current one;
// the spare is kept for the next value of that kind.
void TakeBindingValue(Binding* binding, UserIO_MessageData* result)
{
    UserIO_MessageData* spare = result->NewEmptyLike();
    if (binding->spare && binding->spare != result)
        delete binding->spare;
    if (binding->current != result)
        delete binding->current;
    binding->current = result;
    binding->spare = spare;
    binding->stale = false;
}

// A flush leaves the value of a controller with pure outputs alone when no
// receiver is bound to its slot and it is not persisted: nothing would see
// it. The others are in hub.active.
bool IsVisited(const CUserIOHub& hub, const Binding& binding)
{
    return !binding.mayIdle || hub.HasOutputReceivers(binding.id, binding.deckSet, binding.deck);
}

// The number of the last flush that has gone past the binding's place in
// the walk (a running flush is past the bindings up to where it is).
uint64_t FlushesPast(const CUserIOHub& hub, const Binding& binding)
{
    if (hub.flushing > 0 && binding.order > hub.flushPosition)
        return hub.flushNumber - 1;
    return hub.flushNumber;
}

// An idle binding is stale once a flush went past it (or it was stale when
// it went idle).
bool IsStale(const CUserIOHub& hub, const Binding& binding)
{
    return binding.stale || FlushesPast(hub, binding) > binding.idleSince;
}

void GoIdle(const CUserIOHub& hub, Binding& binding)
{
    binding.idleSince = FlushesPast(hub, binding);
}

bool EarlierBinding(const Binding* a, const Binding* b)
{
    return a->order < b->order;
}

// The slot gained its first receiver or lost its last: its idle-able
// bindings join the flush walk in their place, or leave it.
void UpdateActiveBindings(CUserIOHub& hub, int32_t id, int32_t deckSet, int32_t deck)
{
    const bool visited = hub.HasOutputReceivers(id, deckSet, deck);
    for (Binding* binding : hub.bindings) {
        if (!binding->mayIdle || binding->id != id || binding->deckSet != deckSet || binding->deck != deck)
            continue;
        if (visited) {
            if (!binding->controller)
                continue;
            binding->stale = IsStale(hub, *binding);
            hub.active.insert(std::lower_bound(hub.active.begin(), hub.active.end(), binding, EarlierBinding),
                              binding);
        } else {
            auto it = std::lower_bound(hub.active.begin(), hub.active.end(), binding, EarlierBinding);
            if (it == hub.active.end() || *it != binding)
                continue;
            hub.active.erase(it);
            GoIdle(hub, *binding);
        }
    }
    ++hub.activeChanges;
}

void NoteOutputReceivers(CUserIOHub& hub, int32_t id, int32_t deckSet, int32_t deck)
{
    if (hub.NoteOutputReceivers(id, deckSet, deck))
        UpdateActiveBindings(hub, id, deckSet, deck);
}

// The slot gained a receiver: its bindings left uncomputed take their value
// now, so that the next flush compares with a fresh value (as if every flush
// had made it) and not with one of long ago.
void RefreshStaleBindings(CUserIOHub& hub, int32_t id, int32_t deckSet, int32_t deck)
{
    // An index walk: a controller may bind more outputs as it makes a value.
    for (size_t i = 0; i < hub.bindings.size(); ++i) {
        Binding* binding = hub.bindings[i];
        if (!binding->stale || !binding->controller || binding->id != id || binding->deckSet != deckSet ||
            binding->deck != deck || !binding->current)
            continue;
        if (UserIO_MessageData* result =
                binding->controller->MakeOutputMessage(binding->spare, id, deck, binding->current->property))
            TakeBindingValue(binding, result);
    }
}

void CompactBindings(CUserIOHub& hub)
{
    if (!hub.bindingsRemoved)
        return;
    hub.bindingsRemoved = false;
    hub.active.erase(std::remove_if(hub.active.begin(), hub.active.end(), [](Binding* b) { return !b->controller; }),
                     hub.active.end());
    ++hub.activeChanges;
    auto end = std::remove_if(hub.bindings.begin(), hub.bindings.end(), [](Binding* b) {
        if (b->controller)
            return false;
        DeleteBindingMessages(b);
        delete b;
        return true;
    });
    hub.bindings.erase(end, hub.bindings.end());
}

// The restored value of a persisted output, queued as the first input of
// the state owner (deck d, property p).
void QueueRestoredValue(CUserOutputController* controller, const UserIO_MessageData& model, int32_t id,
                        int32_t deckSet, int32_t d, int32_t p)
{
    int32_t persist = 0;
    const std::u16string name = controller->GetSettingName(id, d, p, persist);
    if (name.empty())
        return;
    CUserIOMessageRef last = GetLastUserIOValue(id, d, deckSet, p);
    const bool useLast = last && last->isInitialValue;
    const int32_t kind = controller->GetValueKind(id);
    const double defaultValue = controller->GetDefaultValue(id);
    if (kind == kUserIOFloatKind) {
        uint32_t stored = static_cast<uint32_t>(TruncateToInt32(defaultValue * 10000.0));
        if (persist >= 1)
            ReadSettingDword(name, stored); // unchanged when absent
        auto* message = new UserIO_FloatMessageData(model);
        message->value = useLast ? last->GetFloat() : DecodeSettingFloat(stored);
        QueueUserIOMessage(id, message);
        return;
    }
    uint32_t stored = static_cast<uint32_t>(TruncateToInt32(defaultValue));
    if (persist >= 1)
        ReadSettingDword(name, stored);
    auto* message = new UserIO_IntMessageData(model);
    if (kind == kUserIOIntKind)
        message->value = useLast ? last->GetInt() : static_cast<int32_t>(stored);
    else
        message->value = useLast ? (last->GetBool() ? 1 : 0) : static_cast<int32_t>(stored);
    message->isAbsolute = true;
    QueueUserIOMessage(id, message);
}

} // namespace

// ---- CUserIOMessageRef ----

CUserIOMessageRef::~CUserIOMessageRef()
{
    Release(m_message);
}

CUserIOMessageRef::CUserIOMessageRef(const CUserIOMessageRef& other) : m_message(other.m_message)
{
    if (m_message)
        AddReference(m_message);
}

CUserIOMessageRef::CUserIOMessageRef(CUserIOMessageRef&& other) noexcept : m_message(other.m_message)
{
    other.m_message = nullptr;
}

CUserIOMessageRef& CUserIOMessageRef::operator=(CUserIOMessageRef other) noexcept
{
    std::swap(m_message, other.m_message);
    return *this;
}

// ---- CUserOutputReceiverList ----

bool CUserOutputReceiverList::Add(CUserOutputMessageReceiver* receiver)
{
    if (!receiver || Contains(receiver))
        return false;
    m_items.push_back(receiver);
    return true;
}

bool CUserOutputReceiverList::Remove(CUserOutputMessageReceiver* receiver)
{
    auto it = std::find(m_items.begin(), m_items.end(), receiver);
    if (it == m_items.end() || !receiver)
        return false;
    if (m_walking > 0)
        *it = nullptr; // the walk skips it; compacted when the walk ends
    else
        m_items.erase(it);
    return true;
}

bool CUserOutputReceiverList::Contains(const CUserOutputMessageReceiver* receiver) const
{
    return receiver && std::find(m_items.begin(), m_items.end(), receiver) != m_items.end();
}

size_t CUserOutputReceiverList::Count() const
{
    return size_t(std::count_if(m_items.begin(), m_items.end(), [](auto* r) { return r != nullptr; }));
}

void CUserOutputReceiverList::Compact()
{
    m_items.erase(std::remove(m_items.begin(), m_items.end(), nullptr), m_items.end());
}

void CUserOutputReceiverList::Clear()
{
    if (m_walking > 0)
        std::fill(m_items.begin(), m_items.end(), nullptr);
    else
        m_items.clear();
}

// ---- CUserOutputController ----

UserIO_MessageData* CUserOutputController::PublishOutput(CUserOutputReceiverList& receivers,
                                                         UserIO_MessageData* current, UserIO_MessageData* spare,
                                                         int32_t id, int32_t deck)
{
    if (!current)
        return nullptr;
    UserIO_MessageData* result = MakeOutputMessage(spare, id, deck, current->property);
    if (!result)
        return nullptr;
    if (!result->isInitialValue && !current->isInitialValue && current->Equals(*result)) {
        if (result != spare)
            delete result;
        return nullptr;
    }
    receivers.ForEach([result](CUserOutputMessageReceiver* receiver) {
        if (receiver->property == result->property)
            receiver->OnUserOutput(*result);
    });
    int32_t persist = 0;
    const std::u16string name = GetSettingName(id, deck, result->property, persist);
    if (!name.empty() && persist >= 1) {
        const uint32_t stored = result->kind == kUserIOFloatKind ? EncodeSettingFloat(result->GetFloat())
                                                                 : static_cast<uint32_t>(result->GetInt());
        // Written in batches: a fader dragged at 60 steps a second must not
        // replace and sync the settings file on every step.
        QueueSettingDword(name, stored);
    }
    return result;
}

std::u16string CUserOutputController::GetSettingName(int32_t, int32_t, int32_t, int32_t&)
{
    return {};
}

int32_t CUserOutputController::GetValueKind(int32_t)
{
    return kUserIOIntKind;
}

float CUserOutputController::GetDefaultValue(int32_t)
{
    return 0.0f;
}

UserIO_MessageData* CUserOutputController::MakeBoolOutput(UserIO_MessageData* spare, int32_t id, bool flag,
                                                          int32_t deck)
{
    auto* integer = spare && spare->kind == kUserIOIntKind ? static_cast<UserIO_IntMessageData*>(spare) : nullptr;
    return SetUserIOIntMessage(integer, id, deckSet, deck, flag ? 1 : 0, 0);
}

// ---- CUserOutputMessageReceiver ----

CUserOutputMessageReceiver::~CUserOutputMessageReceiver()
{
    if (outputId != -1)
        UnregisterUserOutputReceiver(outputId, this, deckIndex, deckSet);
    for (int32_t id : extraOutputIds)
        UnregisterUserOutputReceiver(id, this, deckIndex, deckSet);
}

void CUserOutputMessageReceiver::ParseOutputAttributes(int count, const char16_t* const* names,
                                                       const char16_t* const* values)
{
    ReadDeckAttributes(count, names, values);
    if (!names || !values)
        return;
    bool haveOutput = false;
    for (int i = 0; i < count; ++i) {
        if (!names[i] || !values[i])
            continue;
        const std::u16string_view name = names[i];
        if (name == u"userio_output"sv) {
            outputId = LookupMessageName(values[i]);
            haveOutput = true;
        } else if (name == u"userio_property"sv) {
            property = ParseUserIODecimal(values[i]);
        }
    }
    if (haveOutput)
        RegisterUserOutputReceiver(outputId, this, deckIndex, deckSet);
}

int32_t CUserOutputMessageReceiver::BindOutputAttribute(const char16_t* attribute, int count,
                                                        const char16_t* const* names, const char16_t* const* values)
{
    if (!attribute || !names || !values)
        return -1;
    const std::u16string wanted = attribute;
    int32_t bound = -1;
    for (int i = 0; i < count; ++i) {
        if (!names[i] || !values[i] || wanted != names[i])
            continue;
        const int32_t id = LookupMessageName(values[i]);
        if (!IsValidUserIOId(id))
            continue; // names no UserIO message
        RegisterUserOutputReceiver(id, this, deckIndex, deckSet);
        if (extraOutputIds.empty())
            extraOutputIds.push_back(id);
        else
            extraOutputIds.assign({extraOutputIds.front(), id});
        bound = id;
    }
    return bound;
}

// ---- input side ----

void RegisterUserIOReceiver(int32_t id, CUserIOMessageReceiver* receiver, int32_t deck, int32_t deckSet)
{
    if (!receiver)
        return;
    ForDecks(id, deck, deckSet, [&](int32_t d) { Hub().At(id, deckSet, d).receivers.Add(receiver); });
}

void UnregisterUserIOReceiver(int32_t id, CUserIOMessageReceiver* receiver, int32_t deck, int32_t deckSet)
{
    if (!receiver)
        return;
    ForDecks(id, deck, deckSet, [&](int32_t d) {
        if (Slot* slot = Hub().Find(id, deckSet, d))
            slot->receivers.Remove(receiver);
    });
}

bool IsUserIOGuiThreadOnly(int32_t id)
{
    return Hub().IsGuiOnly(id);
}

namespace {
std::atomic<UserIOTraceHook> g_traceHook{nullptr};
}

bool SendUserIOFloatMessage(int32_t id, int32_t deck, float value, int32_t deckSet)
{
    return SendUserIOMessage(id, NewUserIOFloatMessage(id, deckSet, value, deck), false);
}

bool SendUserIOMessage(int32_t id, UserIO_MessageData* message, bool force)
{
    if (!message)
        return false;
    CUserIOHub& hub = Hub();
    if (!IsValidUserIOId(id) || !IsValidSet(message->deckSet) || message->deck >= GetUserIODeckCount(message->deckSet) ||
        message->property > kMaxProperty) {
        Dispose(message);
        return false;
    }
    if (!force) {
        // Never overtake a queued message of the same id; GUI-only ids wait
        // for the GUI thread.
        const bool mayDeliver = (!hub.IsGuiOnly(id) || hub.OnOwnerThread()) &&
                                hub.QueuedCount(id).load(std::memory_order_acquire) == 0;
        if (!mayDeliver) {
            QueueUserIOMessage(id, message);
            return false;
        }
    }
    if (UserIOTraceHook hook = g_traceHook.load(std::memory_order_acquire))
        hook(id, *message);
    return Deliver(id, message);
}

void SetUserIOTraceHook(UserIOTraceHook hook) { g_traceHook.store(hook, std::memory_order_release); }

void QueueUserIOMessage(int32_t id, UserIO_MessageData* message)
{
    if (!message)
        return;
    if (!IsValidUserIOId(id)) {
        Dispose(message);
        return;
    }
    CUserIOHub& hub = Hub();
    Access::QueuedId(message) = id;
    hub.QueuedCount(id).fetch_add(1, std::memory_order_acq_rel);
    hub.pending.fetch_add(1, std::memory_order_relaxed);
    CUserIOHub::Push(hub.queue, message);
    platform::WakeWindowLoop();
}

void DrainUserIOQueue()
{
    CUserIOHub& hub = Hub();
    for (UserIO_MessageData* message = CUserIOHub::TakeAll(hub.queue); message;) {
        UserIO_MessageData* next = Access::Next(message);
        Access::Next(message) = nullptr;
        const int32_t id = Access::QueuedId(message);
        hub.pending.fetch_sub(1, std::memory_order_relaxed);
        // One fewer of this id waiting (the others taken with it still count,
        // so no new send overtakes them while this drain runs).
        hub.QueuedCount(id).fetch_sub(1, std::memory_order_acq_rel);
        SendUserIOMessage(id, message, true);
        message = next;
    }
    FreeRetired();
    FlushUserOutputUpdates();
    // Persisted values changed in this and earlier ticks: at most one
    // replacement of the settings file a second, outside the hub's locks.
    FlushQueuedSettings(false);
}

CUserIOMessageRef GetLastUserIOValue(int32_t id, int32_t deck, int32_t deckSet, int32_t property)
{
    if (deck < 0)
        deck = 0;
    if (property < 0)
        property = 0;
    if (!IsValidUserIOId(id) || !IsValidSet(deckSet) || deck >= GetUserIODeckCount(deckSet))
        return {};
    Slot* found = Hub().Find(id, deckSet, deck);
    if (!found)
        return {};
    Slot& slot = *found;
    CLock& lock = slot.receivers.Lock();
    if (platform::IsRealtimeThread()) {
        if (!lock.TryEnter())
            return {};
    } else {
        lock.Enter();
    }
    UserIO_MessageData* message = size_t(property) < slot.lastValues.size() ? slot.lastValues[size_t(property)] : nullptr;
    if (message)
        AddReference(message);
    lock.Leave();
    return message ? Access::Adopt(message) : CUserIOMessageRef();
}

// ---- output side ----

void RegisterUserOutputController(int32_t id, CUserOutputController* controller, int32_t deck, int32_t deckSet)
{
    if (!controller)
        return;
    CUserIOHub& hub = Hub();
    for (int32_t p = controller->firstProperty; p < controller->firstProperty + controller->propertyCount; ++p) {
        ForDecks(id, deck, deckSet, [&](int32_t d) {
            auto* model = new UserIO_MessageData();
            model->id = id;
            model->deckSet = deckSet;
            model->deck = d;
            model->property = p;
            model->isInitialValue = true;
            model->isAbsolute = false;
            int32_t persist = 0;
            const bool mayIdle = controller->IsOutputPure(id) &&
                                 (controller->GetSettingName(id, d, p, persist).empty() || persist < 1);
            {
                std::lock_guard<CLock> guard(hub.bindingsLock);
                auto* binding = new Binding{d, id, deckSet, controller, model, nullptr, mayIdle};
                binding->order = hub.nextOrder++;
                hub.bindings.push_back(binding);
                if (IsVisited(hub, *binding)) {
                    hub.active.push_back(binding); // the latest: in order
                    ++hub.activeChanges;
                } else {
                    GoIdle(hub, *binding);
                }
            }
            if (d == deck || (deck < 0 && d == 0))
                QueueRestoredValue(controller, *model, id, deckSet, d, p);
        });
    }
}

void UnregisterUserOutputController(int32_t id, CUserOutputController* controller, int32_t, int32_t)
{
    CUserIOHub& hub = Hub();
    std::lock_guard<CLock> guard(hub.bindingsLock);
    for (Binding* binding : hub.bindings) {
        if (binding->id == id && binding->controller == controller) {
            binding->controller = nullptr;
            hub.bindingsRemoved = true;
        }
    }
    if (hub.flushing == 0)
        CompactBindings(hub);
}

void RegisterUserOutputReceiver(int32_t id, CUserOutputMessageReceiver* receiver, int32_t deck, int32_t deckSet)
{
    if (!receiver)
        return;
    CUserIOHub& hub = Hub();
    std::lock_guard<CLock> guard(hub.bindingsLock);
    const bool added = ForDecks(id, deck, deckSet, [&](int32_t d) {
        hub.At(id, deckSet, d).outputs.Add(receiver);
        NoteOutputReceivers(hub, id, deckSet, d);
        RefreshStaleBindings(hub, id, deckSet, d);
    });
    if (!added || deck < 0)
        return;
    // The next flush hands the current value to the whole list, the new
    // receiver included.
    for (Binding* binding : hub.bindings) {
        if (binding->controller && binding->id == id && binding->deckSet == deckSet && binding->deck == deck &&
            binding->current && binding->current->property == receiver->property) {
            binding->current->isInitialValue = true;
            break;
        }
    }
}

void UnregisterUserOutputReceiver(int32_t id, CUserOutputMessageReceiver* receiver, int32_t deck, int32_t deckSet)
{
    if (!receiver)
        return;
    CUserIOHub& hub = Hub();
    std::lock_guard<CLock> guard(hub.bindingsLock);
    ForDecks(id, deck, deckSet, [&](int32_t d) {
        if (Slot* slot = hub.Find(id, deckSet, d)) {
            slot->outputs.Remove(receiver);
            NoteOutputReceivers(hub, id, deckSet, d);
        }
    });
}

void FlushUserOutputUpdates()
{
    CUserIOHub& hub = Hub();
    std::lock_guard<CLock> guard(hub.bindingsLock);
    // A receiver that asks for a flush while being published to gets
    // nothing more: the running flush already covers every binding.
    if (hub.flushing > 0)
        return;
    ++hub.flushing;
    ++hub.flushNumber;
    hub.flushPosition = 0;
    // The walk goes by registration order over the visited bindings only;
    // the idle ones it passes become stale (IsStale). Receivers bound or
    // unbound by a publish change the list: the walk then goes on after the
    // binding it was at. Bindings registered during the flush are appended
    // and visited; unregistered ones are only marked until the flush ends.
    uint64_t changes = hub.activeChanges;
    // The tick's drawing has pushed the bindings out of the cache since the
    // last flush: they are asked for all at once, then what each points to,
    // so that the misses overlap instead of coming one after another in the
    // walk.
    for (const Binding* binding : hub.active)
        __builtin_prefetch(binding);
    for (const Binding* binding : hub.active) {
        __builtin_prefetch(binding->controller);
        __builtin_prefetch(binding->current);
    }
    for (size_t i = 0;;) {
        if (changes != hub.activeChanges) {
            changes = hub.activeChanges;
            i = size_t(std::upper_bound(hub.active.begin(), hub.active.end(), hub.flushPosition,
                                        [](uint64_t order, const Binding* b) { return order < b->order; }) -
                       hub.active.begin());
        }
        if (i >= hub.active.size())
            break;
        Binding* binding = hub.active[i++];
        hub.flushPosition = binding->order;
        if (!binding->controller)
            continue;
        // A binding whose slot nothing used yet has no receiver to hand
        // its value to.
        CUserOutputReceiverList none;
        if (!binding->slot)
            binding->slot = hub.Find(binding->id, binding->deckSet, binding->deck);
        UserIO_MessageData* result = binding->controller->PublishOutput(
            binding->slot ? binding->slot->outputs : none, binding->current, binding->spare, binding->id,
            binding->deck);
        if (!result)
            continue;
        if (!binding->controller) {
            // Unregistered by its own publish: drop the new value.
            if (result != binding->current && result != binding->spare)
                delete result;
            continue;
        }
        TakeBindingValue(binding, result);
    }
    if (--hub.flushing == 0)
        CompactBindings(hub);
}

// ---- lifetime ----

void InitUserIOHub()
{
    Hub().SetOwner();
}

void FreeUserIOHub()
{
    // Persisted values still waiting are written before the hub empties.
    FlushQueuedSettings(true);
    CUserIOHub& hub = Hub();
    for (int32_t id = 0; id < kNumUserIOMessages; ++id) {
        for (int32_t set = 0; set < kNumUserIODeckSets; ++set) {
            for (int32_t d = 0; d < GetUserIODeckCount(set); ++d) {
                Slot* found = hub.Find(id, set, d);
                if (!found)
                    continue;
                Slot& slot = *found;
                slot.receivers.Clear();
                std::vector<UserIO_MessageData*> values;
                {
                    std::lock_guard<CLock> guard(slot.receivers.Lock());
                    values.swap(slot.lastValues);
                    slot.lastValues.reserve(kReservedProperties);
                }
                for (UserIO_MessageData* m : values)
                    Release(m);
            }
        }
    }
    for (UserIO_MessageData* m = CUserIOHub::TakeAll(hub.queue); m;) {
        UserIO_MessageData* next = Access::Next(m);
        hub.pending.fetch_sub(1, std::memory_order_relaxed);
        delete m;
        m = next;
    }
    for (int32_t id = 0; id < kNumUserIOMessages; ++id)
        hub.QueuedCount(id).store(0, std::memory_order_relaxed);
    FreeRetired();
    std::lock_guard<CLock> guard(hub.bindingsLock);
    for (int32_t id = 0; id < kNumUserIOMessages; ++id)
        for (int32_t set = 0; set < kNumUserIODeckSets; ++set)
            for (int32_t d = 0; d < GetUserIODeckCount(set); ++d) {
                if (Slot* slot = hub.Find(id, set, d)) {
                    slot->outputs.Clear();
                    NoteOutputReceivers(hub, id, set, d);
                }
            }
    for (Binding* binding : hub.bindings)
        binding->controller = nullptr;
    hub.bindingsRemoved = true;
    if (hub.flushing == 0)
        CompactBindings(hub);
}

void ResetUserIOHubForTesting()
{
    FreeUserIOHub();
    InitUserIOHub();
}

size_t PendingUserIOMessageCount()
{
    return Hub().pending.load(std::memory_order_relaxed);
}
