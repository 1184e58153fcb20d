#include "core/MessageBus.h"

#include "core/FixedBlockPool.h"
#include "core/ReceiverList.h"
#include "platform/RealtimeThread.h"
#include "platform/Window.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace {

// One queued post. Records come from the pool (heap when it is empty) and
// are owned by the queue until delivered.
struct CPostedMessage {
    int32_t id;
    void* data;
    void* sender;
    CPostedMessage* next;
};

constexpr uint32_t kPostedPoolSize = 4096;

// The bus: one receiver list per id and the post queue.
//
// Threads: lists are locked per id (never two at once). The queue is a
// lock-free stack that any thread pushes onto and the GUI thread takes whole
// (exchange with null), then reverses into posting order; pushes never
// block and the take never misses or duplicates a record.
class CMessageBus {
public:
    CMessageBus() : m_pool(sizeof(CPostedMessage), kPostedPoolSize) {}
    ~CMessageBus() { FreePosted(); }

    CReceiverList& List(int32_t id) { return m_lists[static_cast<size_t>(id)]; }

    void Push(int32_t id, void* data, void* sender)
    {
        void* block = m_pool.Allocate();
        // An empty pool (thousands of undelivered posts) falls back to the
        // heap rather than losing the message.
        CPostedMessage* record = block ? static_cast<CPostedMessage*>(block)
                                       : static_cast<CPostedMessage*>(::operator new(sizeof(CPostedMessage)));
        record->id = id;
        record->data = data;
        record->sender = sender;
        record->next = m_head.load(std::memory_order_relaxed);
        m_pending.fetch_add(1, std::memory_order_relaxed);
        while (!m_head.compare_exchange_weak(record->next, record, std::memory_order_release,
                                             std::memory_order_relaxed)) {
        }
    }

    // Everything queued so far, oldest first.
    CPostedMessage* TakeAll()
    {
        CPostedMessage* newestFirst = m_head.exchange(nullptr, std::memory_order_acquire);
        CPostedMessage* oldestFirst = nullptr;
        while (newestFirst) {
            CPostedMessage* next = newestFirst->next;
            newestFirst->next = oldestFirst;
            oldestFirst = newestFirst;
            newestFirst = next;
        }
        return oldestFirst;
    }

    void FreeRecord(CPostedMessage* record)
    {
        m_pending.fetch_sub(1, std::memory_order_relaxed);
        if (m_pool.Owns(record))
            m_pool.Free(record);
        else
            ::operator delete(record);
    }

    void FreePosted()
    {
        for (CPostedMessage* record = TakeAll(); record;) {
            CPostedMessage* next = record->next;
            FreeRecord(record);
            record = next;
        }
    }

    void ClearLists()
    {
        for (auto& list : m_lists)
            list.Clear();
    }

    size_t Pending() const { return m_pending.load(std::memory_order_relaxed); }

private:
    CReceiverList m_lists[kNumMessages];
    CFixedBlockPool m_pool;
    std::atomic<CPostedMessage*> m_head{nullptr};
    std::atomic<size_t> m_pending{0};
};

// Never destroyed: receivers that outlive static destruction may still
// unregister safely. FreeMessageBus empties it at exit.
CMessageBus& Bus()
{
    static CMessageBus* bus = new CMessageBus();
    return *bus;
}

bool IsValidMessageId(int32_t id)
{
    return id >= 0 && id < kNumMessages;
}

// Takes the snapshot under the list's lock; on a real-time thread only
// tries it. False when the lock was busy.
bool Snapshot(CReceiverList& list, CReceiverSnapshot& snapshot, bool firstOnly, bool realtime)
{
    CLock& lock = list.Lock();
    if (realtime) {
        if (!lock.TryEnter())
            return false;
    } else {
        lock.Enter();
    }
    if (firstOnly)
        snapshot.TakeFirstLocked(list);
    else
        snapshot.TakeLocked(list);
    lock.Leave();
    return true;
}

bool CallAll(CReceiverSnapshot& snapshot, int32_t id, void* data, void* sender)
{
    bool handled = false;
    for (size_t i = 0; i < snapshot.Count(); ++i) {
        if (auto* receiver = static_cast<CMessageReceiver*>(snapshot.ReceiverToCall(i)))
            handled |= receiver->OnMessage(id, data, sender);
        snapshot.Done(i);
    }
    return handled;
}

} // namespace

void RegisterMessageReceiver(int32_t id, CMessageReceiver* receiver)
{
    if (!IsValidMessageId(id) || !receiver)
        return;
    Bus().List(id).Add(receiver);
}

void UnregisterMessageReceiver(int32_t id, CMessageReceiver* receiver)
{
    if (!IsValidMessageId(id) || !receiver)
        return;
    Bus().List(id).Remove(receiver);
}

namespace {
std::atomic<MessageTraceHook> g_messageTrace{nullptr};
}

void SetMessageTraceHook(MessageTraceHook hook) { g_messageTrace.store(hook, std::memory_order_release); }

bool SendInternalMessage(int32_t id, void* data, void* sender)
{
    if (!IsValidMessageId(id))
        return false;
    if (MessageTraceHook hook = g_messageTrace.load(std::memory_order_acquire))
        hook(id, data, sender);
    CMessageBus& bus = Bus();
    const bool realtime = platform::IsRealtimeThread();

    // The controller (first receiver of id 0) answers first. Both copies are
    // taken before anyone is called, one lock at a time.
    CReceiverSnapshot controller;
    CReceiverSnapshot receivers;
    if (!Snapshot(bus.List(kAllMessages), controller, true, realtime) ||
        !Snapshot(bus.List(id), receivers, false, realtime)) {
        // Only on a real-time thread: a list is being changed right now.
        // Waiting is not allowed there, so the message goes by post.
        bus.Push(id, data, sender);
        return false;
    }
    bool handled = CallAll(controller, id, data, sender);
    handled |= CallAll(receivers, id, data, sender);
    return handled;
}

bool PostInternalMessage(int32_t id, void* data, void* sender)
{
    // Ids are checked at delivery: an invalid one is refused by the send.
    Bus().Push(id, data, sender);
    platform::WakeWindowLoop();
    return false;
}

size_t DeliverPostedMessages()
{
    CMessageBus& bus = Bus();
    size_t delivered = 0;
    for (CPostedMessage* record = bus.TakeAll(); record; ++delivered) {
        CPostedMessage* next = record->next;
        const int32_t id = record->id;
        void* data = record->data;
        void* sender = record->sender;
        bus.FreeRecord(record);
        SendInternalMessage(id, data, sender);
        record = next;
    }
    return delivered;
}

void InitMessageBus()
{
    Bus();
}

void FreeMessageBus()
{
    Bus().ClearLists();
    Bus().FreePosted();
}

void FreePostedMessages()
{
    Bus().FreePosted();
}

size_t PendingPostedMessageCount()
{
    return Bus().Pending();
}
