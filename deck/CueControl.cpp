/*
 * Moves a deck engine to cue positions and starts or pauses it as cue buttons and the fader
 * change. The cue buttons work in internal and relative mode, while fader start depends on a
 * loaded song and its option. The methods meet in the engine's preview flags: a press records that
 * a preview runs, and releases and a closing fader read the flags to decide whether the deck may
 * be paused.
 */
#include "deck/CueControl.h"

#include "deck/TurntableDecoder.h"

#include <mutex>

bool CCueControl::ModeAllowsCues() const
{
    return m_engine.IsInternalMode() || m_engine.IsRelativeMode();
}

void CCueControl::PressCue(EHold hold)
{
    if (!ModeAllowsCues())
        return;
    const double cue = m_engine.GetMainCueMs();
    if (m_engine.IsCensorOn()) {
        // The guard ends with this block, before the seek below, which takes the engine's lock
        // itself.
        std::lock_guard<CLock> guard(m_engine.GetLock());
        m_engine.m_transport.SetCensorStart(cue);
    }
    if (hold == EHold::kPress) {
        m_engine.SeekToMs(cue, ESeekRamps::kClear);
        m_engine.SetPaused(false, ERamp::kCut);
        m_engine.m_cuePreviewHeld.store(true);
        return;
    }
    m_engine.m_cuePreviewHeld.store(false);
    if (!m_engine.m_hotCuePreviewHeld.load() && !m_engine.IsSlipActive())
        m_engine.SetPaused(true, ERamp::kCut);
    m_engine.SeekToMs(cue, ESeekRamps::kClear);
}

void CCueControl::TriggerHotCue(EHold hold, double ms)
{
    if (!ModeAllowsCues())
        return;
    if (m_engine.IsCensorOn()) {
        std::lock_guard<CLock> guard(m_engine.GetLock());
        m_engine.m_transport.SetCensorStart(ms);
    }
    const bool internal = m_engine.IsInternalMode();
    // In slip mode a playing deck plays the cue while held and goes back to
    // its shadow on release.
    if (m_engine.IsSlipActive() && (!m_engine.IsPaused() || m_slipCueHeld.load())) {
        if (hold == EHold::kPress) {
            m_engine.SeekToMs(ms, ESeekRamps::kClear);
            m_slipCueHeld.store(true);
        } else if (m_slipCueHeld.exchange(false)) {
            // The exchange lets one release act for one press; a release without a held slip cue
            // changes nothing.
            m_engine.SlipLogic().releaseRequest.store(true);
        }
        return;
    }
    if (hold == EHold::kPress) {
        const bool previewing = m_engine.m_hotCuePreviewHeld.load();
        m_engine.SeekToMs(ms, ESeekRamps::kClear);
        // In relative mode a press only seeks. In internal mode a second hot cue pressed during a
        // running preview only moves the position, and the preview flag stays set for the release.
        if (internal && (m_engine.IsPaused() || !previewing)) {
            const bool wasPaused = m_engine.IsPaused();
            m_engine.SetPaused(false, ERamp::kCut);
            // Only a deck that stood is held for a preview.
            if (wasPaused)
                m_engine.m_hotCuePreviewHeld.store(true);
        }
        return;
    }
    if (m_engine.m_hotCuePreviewHeld.load() && internal)
        StopAt(ms);
}

void CCueControl::FaderStart(bool open)
{
    if (m_engine.GetSong() == nullptr || !m_faderStart.load())
        return;
    if (open && m_engine.IsPaused()) {
        m_engine.m_playRequest.store(true);
        m_engine.SetPaused(false, ERamp::kCut);
    } else if (!open && !m_engine.IsPaused()) {
        // A held preview keeps the deck running, but the play request is still dropped and the
        // position still goes to the main cue.
        if (!m_engine.m_cuePreviewHeld.load() && !m_engine.m_hotCuePreviewHeld.load())
            m_engine.SetPaused(true, ERamp::kCut);
        m_engine.m_playRequest.store(false);
        m_engine.SeekToMs(m_engine.GetMainCueMs(), ESeekRamps::kClear);
    }
    // An armed sync runs once the deck plays, and a running one is armed
    // again once it stands.
    m_engine.RequestSyncMode(m_engine.GetSyncMode());
}

void CCueControl::StopAt(double ms)
{
    m_engine.SetPaused(true, ERamp::kCut);
    m_engine.SeekToMs(ms, ESeekRamps::kClear);
}
