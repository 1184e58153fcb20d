/*
 * Runs a source and then its members over one buffer, each member receiving the buffer the one
 * before it returned. An ownership flag beside each member decides whether the destructor deletes
 * it.
 */
#include "audio/SignalChain.h"

#include <cstring>

CSignalChain::CSignalChain() { m_members.reserve(16); }

CSignalChain::~CSignalChain()
{
    // Borrowed members are skipped here, since their owner deletes them.
    for (Entry& entry : m_members)
        if (entry.owned)
            delete entry.component;
    m_members.clear();
}

void CSignalChain::SetSource(std::unique_ptr<CAudioProcessingComponent> source) { m_source = std::move(source); }

void CSignalChain::Insert(CAudioProcessingComponent* member, bool owned, bool atHead)
{
    if (!member)
        return;
    if (atHead)
        m_members.insert(m_members.begin(), Entry{member, owned});
    else
        m_members.push_back(Entry{member, owned});
}

void CSignalChain::AddTail(std::unique_ptr<CAudioProcessingComponent> member) { Insert(member.release(), true, false); }
void CSignalChain::AddHead(std::unique_ptr<CAudioProcessingComponent> member) { Insert(member.release(), true, true); }
void CSignalChain::AddTailShared(CAudioProcessingComponent* member) { Insert(member, false, false); }
void CSignalChain::AddHeadShared(CAudioProcessingComponent* member) { Insert(member, false, true); }

float* CSignalChain::Process(float* buffer, int frames)
{
    if (m_source) {
        const float* s = m_source->Run(buffer, frames);
        // A source may return memory of its own, such as a send's tap; copying it keeps the
        // members from changing that memory in place.
        if (s && s != buffer && frames > 0)
            std::memcpy(buffer, s, sizeof(float) * 2 * static_cast<size_t>(frames));
    }
    for (const Entry& entry : m_members)
        buffer = RunComponent(*entry.component, buffer, frames);
    return buffer;
}
