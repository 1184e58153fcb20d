#pragma once

#include "core/MessageNames.h"

#include <cstddef>
#include <cstdint>

// The application message bus: the broadcast channel between components
// that hold no pointers to each other. A message is an id (0..1309, see
// core/MessageNames.h), an untyped data pointer and an untyped sender
// pointer; the bus never copies, inspects or frees either.
//
// Threads: every function may be called from any thread except
// DeliverPostedMessages (GUI thread, once per tick). SendInternalMessage runs
// the receivers on the caller's thread without holding any bus lock.
// PostInternalMessage is lock-free and takes its record from a preallocated
// pool, so the audio thread may post. A send made on a real-time thread only
// tries the receiver locks; when one is busy the message is posted instead
// and the send returns false.

// Interface of every receiver of application messages. Its destructor does
// not unregister it: a receiver unregisters from every id it registered for
// before it is destroyed.
class CMessageReceiver {
public:
    virtual ~CMessageReceiver() = default;
    // True when the message was handled.
    virtual bool OnMessage(int32_t id, void* data, void* sender) = 0;
};

// Appends the receiver to the id's list unless it is already there; ids
// outside 0..1309 are ignored. The receiver registered first for id 0
// (kAllMessages, the application controller) is called before the
// receivers of every message.
void RegisterMessageReceiver(int32_t id, CMessageReceiver* receiver);
// Removes it when present; ids outside 0..1309 are ignored. Once this
// returns, no send on another thread will call the receiver for this id
// (a send running on another thread finishes its call first).
void UnregisterMessageReceiver(int32_t id, CMessageReceiver* receiver);

// Synchronous send on the calling thread: the first receiver of id 0, then
// every receiver of the id in registration order, each called once (a
// message sent to id 0 itself reaches the controller twice: first, and again
// as a receiver of id 0).
// Returns the OR of their answers; false for an id outside 0..1309 (nobody
// is called). A receiver registered during the send is not called in it; one
// unregistered by an earlier receiver on the same thread still is.
bool SendInternalMessage(int32_t id, void* data, void* sender);

// A number (a deck, a flag, a count) sent as a message's data pointer; the
// receiver reads it back with reinterpret_cast<intptr_t>(data).
inline void* MessageData(intptr_t value) { return reinterpret_cast<void*>(value); }

// Diagnostics: called with every message a send is about to deliver (on
// the sending thread; the hook must not block on a real-time thread).
// Null removes it.
using MessageTraceHook = void (*)(int32_t id, void* data, void* sender);
void SetMessageTraceHook(MessageTraceHook hook);

// Queues {id, data, sender} for the GUI thread and returns false. Any thread.
// The poster keeps what data and sender point to alive until delivery;
// data allocated for one message is freed by the receiver that handles it.
bool PostInternalMessage(int32_t id, void* data, void* sender);

// GUI tick entry point: delivers every message posted before this call, in
// posting order, as SendInternalMessage does. Messages posted while it runs
// (also by the receivers it calls) wait for the next call. Returns the
// number of records taken from the queue.
size_t DeliverPostedMessages();

// Process-wide construction and teardown. The bus is usable from static
// initialisation on; InitMessageBus only makes sure of it. FreeMessageBus
// empties every receiver list (no receiver is deleted) and frees the queued
// records without delivering them.
void InitMessageBus();
void FreeMessageBus();
void FreePostedMessages();

// Records posted and not yet delivered (informative, for tests).
size_t PendingPostedMessageCount();
