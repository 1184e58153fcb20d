/*
 * Carries settings from control threads to the audio thread and runs effects on one or two
 * channels. A control thread stores a clone under the lock and marks it pending; the audio thread
 * applies it before a later block, without waiting for the lock. The stereo version keeps a
 * combined record, passes each half to the channel that uses it, and splits interleaved audio into
 * two buffers for processing. When both kinds of lock are needed, the stereo one is taken before a
 * channel's.
 */
#include "audio/effects/Processor.h"

#include <algorithm>
#include <mutex>

stereo_processor_spec::stereo_processor_spec(const processor_spec* l, const processor_spec* r)
{
    SetChannelSpecs(l, r);
}

// The copy is deep, since each record owns its channel records.
std::unique_ptr<processor_spec> stereo_processor_spec::Clone() const
{
    auto copy = std::make_unique<stereo_processor_spec>();
    CopyBaseTo(*copy);
    if (left)
        copy->left = left->Clone();
    if (right)
        copy->right = right->Clone();
    return copy;
}

void stereo_processor_spec::SetChannelSpecs(const processor_spec* l, const processor_spec* r)
{
    if (l)
        left = l->Clone();
    if (r)
        right = r->Clone();
}

// During this constructor virtual calls do not reach derived classes, so a derived OnSpecChanged
// does not run for this first record. ApplySpec does run later, from the audio thread.
processor::processor(const processor_spec* spec) { processor::SetSpec(spec); }

// The caller must hold the lock, as this destroys the old record.
void processor::ReplaceSpec(std::unique_ptr<processor_spec> spec)
{
    m_spec = std::move(spec);
    m_hasSpec.store(m_spec != nullptr, std::memory_order_release);
}

// A null argument changes nothing: the old record stays in use and no new pending mark is set.
void processor::SetSpec(const processor_spec* spec)
{
    std::lock_guard<CLock> guard(m_specLock);
    m_applying.store(true, std::memory_order_relaxed);
    std::unique_ptr<processor_spec> clone = spec ? spec->Clone() : nullptr;
    if (clone) {
        ReplaceSpec(std::move(clone));
        OnSpecChanged();
        MarkPending();
    }
    m_applying.store(false, std::memory_order_relaxed);
}

std::unique_ptr<processor_spec> processor::GetSpec()
{
    std::lock_guard<CLock> guard(m_specLock);
    return m_spec ? m_spec->Clone() : nullptr;
}

void processor::ApplyPendingSpec()
{
    // If the lock is busy, the pending mark stays set and the next block tries again.
    if (!m_pending.load(std::memory_order_acquire) || !m_specLock.TryEnter())
        return;
    m_applying.store(true, std::memory_order_relaxed);
    ApplySpec();
    // Cleared while the lock is still held. After Leave, a control thread could store and mark a
    // newer record, and clearing the mark then would lose it.
    m_pending.store(false, std::memory_order_release);
    m_applying.store(false, std::memory_order_relaxed);
    m_specLock.Leave();
}

void processor::ProcessFloats(float* samples, int count)
{
    if (!HasSpec())
        return;
    // Runs even for a null or empty block, so new settings can still be taken up.
    ApplyPendingSpec();
    if (samples && count > 0)
        ProcessSamples(samples, count);
}

stereo_processor::stereo_processor()
    : m_leftBuffer(static_cast<size_t>(kChunkFrames), 0.0f), m_rightBuffer(static_cast<size_t>(kChunkFrames), 0.0f)
{
}

void stereo_processor::SetChannels(std::unique_ptr<processor> left, std::unique_ptr<processor> right)
{
    m_left = std::move(left);
    m_right = std::move(right);
}

void stereo_processor::PassNoteDurationToChannels(int numerator, int denominator)
{
    for (processor* channel : {m_left.get(), m_right.get()}) {
        // The cast gives null for an absent channel as well as for one that takes no duration.
        // Both numbers must be set before the callback, which computes from them.
        if (auto* timed = dynamic_cast<UsesNoteDuration*>(channel)) {
            timed->numerator = numerator;
            timed->denominator = denominator;
            timed->OnNoteDurationChanged();
        }
    }
}

void stereo_processor::ResetChannelsIfNeeded()
{
    if (m_left)
        m_left->ResetIfNeeded();
    if (m_right)
        m_right->ResetIfNeeded();
}

// Channels receive their halves directly, and a null half leaves that channel's settings alone.
// ReplaceSpec is still needed, because ProcessFloats returns early while the wrapper itself has no
// record. A record of another type is not stored.
void stereo_processor::SetSpec(const processor_spec* spec)
{
    std::lock_guard<CLock> guard(SpecLock());
    if (auto stereo = dynamic_cast<const stereo_processor_spec*>(spec)) {
        auto clone = stereo->Clone();
        auto* stored = static_cast<stereo_processor_spec*>(clone.get());
        if (m_left)
            m_left->SetSpec(stored->left.get());
        if (m_right)
            m_right->SetSpec(stored->right.get());
        ReplaceSpec(std::move(clone));
    }
    MarkPending();
}

void stereo_processor::OnSpecChanged()
{
    if (auto stereo = dynamic_cast<stereo_processor_spec*>(CurrentSpec())) {
        if (m_left)
            m_left->SetSpec(stereo->left.get());
        if (m_right)
            m_right->SetSpec(stereo->right.get());
    }
}

// A channel can change its own settings, for example after a new note duration, so the stored
// halves are refreshed from the channels before the copy is made.
std::unique_ptr<processor_spec> stereo_processor::GetSpec()
{
    std::lock_guard<CLock> guard(SpecLock());
    auto* stereo = dynamic_cast<stereo_processor_spec*>(CurrentSpec());
    if (stereo && m_left && m_right) {
        auto left = m_left->GetSpec();
        auto right = m_right->GetSpec();
        stereo->SetChannelSpecs(left.get(), right.get());
    }
    return CurrentSpec() ? CurrentSpec()->Clone() : nullptr;
}

void stereo_processor::Retrigger(bool on)
{
    if (m_left)
        m_left->Retrigger(on);
    if (m_right)
        m_right->Retrigger(on);
}

namespace {
template <std::atomic<float> AdjustableParams::*Param>
void StoreParam(processor* left, processor* right, float x)
{
    // Out-of-range values are dropped, not clamped, and the negated test rejects NaN as well.
    if (!(x >= 0.0f && x <= 1.0f))
        return;
    if (left)
        (left->*Param).store(x, std::memory_order_relaxed);
    if (right)
        (right->*Param).store(x, std::memory_order_relaxed);
}
} // namespace

void stereo_processor::SetParam1(float x) { StoreParam<&AdjustableParams::param1>(m_left.get(), m_right.get(), x); }
void stereo_processor::SetParam2(float x) { StoreParam<&AdjustableParams::param2>(m_left.get(), m_right.get(), x); }
void stereo_processor::SetParam3(float x) { StoreParam<&AdjustableParams::param3>(m_left.get(), m_right.get(), x); }

// Each channel goes through its own ProcessFloats, which is where its own pending record gets
// applied.
void stereo_processor::ProcessChannels(int frames)
{
    if (m_left)
        m_left->ProcessFloats(m_leftBuffer.data(), frames);
    if (m_right)
        m_right->ProcessFloats(m_rightBuffer.data(), frames);
}

void stereo_processor::Interleave(int frames, float* out) const
{
    for (int i = 0; i < frames; ++i) {
        out[2 * i] = m_leftBuffer[i];
        out[2 * i + 1] = m_rightBuffer[i];
    }
}

void stereo_processor::Deinterleave(int frames, const float* in)
{
    for (int i = 0; i < frames; ++i) {
        m_leftBuffer[i] = in[2 * i];
        m_rightBuffer[i] = in[2 * i + 1];
    }
}

void stereo_processor::ProcessSamples(float* samples, int count)
{
    if (!m_left || !m_right || m_leftBuffer.empty() || m_rightBuffer.empty())
        return;
    // Here count is in samples, two per frame: 10000 become pieces of 3072 and 1928 frames. With
    // an odd count the last sample is left as it was.
    while (count > 1) {
        const int n = std::min(count, 2 * kChunkFrames);
        Deinterleave(n / 2, samples);
        ProcessChannels(n / 2);
        Interleave(n / 2, samples);
        samples += n;
        count -= n;
    }
}

void SetStereoSpec(processor& effect, const processor_spec* left, const processor_spec* right)
{
    // The temporary may die on return because SetSpec keeps clones.
    stereo_processor_spec temporary(left, right);
    effect.SetSpec(&temporary);
}
