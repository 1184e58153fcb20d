#pragma once

#include "audio/dsp/AudioProcessingComponent.h"

#include <memory>
#include <vector>

// A source component followed by an ordered list of members, run over one
// buffer. The chain owns its source and the members it was given as
// unique_ptr; shared members (the sends that feed other chains) are only
// borrowed.
//
// Threads: the source and members are set while the stream is stopped (the
// mixer graph's handlers); Process runs on the audio thread and walks the
// list without a lock.
class CSignalChain : public CAudioProcessingComponent {
public:
    CSignalChain();
    ~CSignalChain() override;

    void SetSource(std::unique_ptr<CAudioProcessingComponent> source);
    CAudioProcessingComponent* GetSource() const { return m_source.get(); }

    void AddTail(std::unique_ptr<CAudioProcessingComponent> member);
    void AddHead(std::unique_ptr<CAudioProcessingComponent> member);
    // A member owned elsewhere (a send shared with the chain it feeds).
    void AddTailShared(CAudioProcessingComponent* member);
    void AddHeadShared(CAudioProcessingComponent* member);

    size_t MemberCount() const { return m_members.size(); }
    CAudioProcessingComponent* Member(size_t index) const { return m_members[index].component; }

    float* Process(float* buffer, int frames) override;

private:
    struct Entry {
        CAudioProcessingComponent* component;
        bool owned;
    };
    void Insert(CAudioProcessingComponent* member, bool owned, bool atHead);

    std::unique_ptr<CAudioProcessingComponent> m_source;
    std::vector<Entry> m_members;
};
