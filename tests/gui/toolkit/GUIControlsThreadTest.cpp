/*
 * Loads seven controls, sends them 3000 rounds of MIDI calls from a second thread and ticks the
 * GUI on the test's own thread until that thread is done. The controls are found before the thread
 * starts, and the results are read after it has been joined. Since the interleaving differs from
 * run to run, the checks ask only that events arrived and that positions stayed in range.
 */
#include "tests/gui/toolkit/GUITestFixture.h"

#include "core/MessageBus.h"
#include "core/UserIOHub.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIKnob.h"
#include "gui/toolkit/GUISlider.h"

#include <atomic>
#include <thread>

// MIDI input drives the controls from its own thread while the GUI thread
// ticks: updates, task runs and drawing read what the MIDI thread writes.
// Run under ThreadSanitizer (scripts/test.sh --tsan) this shows the shared
// fields are atomics and the events travel through the bus queue.
class GUIControlsThreadTest : public GUIToolkitFixture {};

TEST_F(GUIControlsThreadTest, MIDIWritesWhileTheGUIThreadTicks)
{
    AddSkinImage(u"off.png", 12, 12, 0x800000);
    AddSkinImage(u"on.png", 12, 12, 0x008000);
    // Seven frames, matching num_images="7" on the knob below.
    AddSkinStrip(u"knob.png", 8, 8, {0x100000, 0x200000, 0x300000, 0x400000, 0x500000, 0x600000, 0x700000});
    AddSkinImage(u"track.png", 10, 60, 0x202020);
    AddSkinImage(u"cap.png", 10, 10, 0xE0E0E0);
    Load("<CGUIHorizontalFlowContainer hpad=\"2\" vpad=\"2\" hgap=\"2\">"
         "<CGUIButton id=\"Toggle\" bitmap_off=\"off.png\" bitmap_on=\"on.png\" event=\"kPlaybackTab\"/>"
         "<CGUIButton id=\"Hold\" bitmap_off=\"off.png\" bitmap_on=\"on.png\" event=\"kPlaybackTab\" "
         "momentary=\"true\" midi_repeat_broadcast=\"true\"/>"
         "<CGUIButton id=\"Cue\" bitmap_off=\"off.png\" bitmap_on=\"on.png\" userio_event=\"kCue\" deck_id=\"0\"/>"
         "<CGUIKnob id=\"Knob\" bitmap=\"knob.png\" num_images=\"7\" event=\"kLibraryTab\" range_low=\"0\" "
         "range_high=\"1\" background=\"0x000000\"/>"
         "<CGUIKnob id=\"Fader\" userio_event=\"kCrossfader\" deck_id=\"0\"/>"
         "<CGUIKnob id=\"Snap\" snap_values=\"0,1,2,3\" event=\"kLibraryTab\"/>"
         "<CGUISlider id=\"Slider\" bitmap_bg=\"track.png\" bitmap_slider=\"cap.png\" event=\"kDisplayTab\" "
         "range_low=\"0\" range_high=\"1\"/>"
         "</CGUIHorizontalFlowContainer>",
         20, 20);
    auto* toggle = Find<CGUIButton>(u"Toggle");
    auto* hold = Find<CGUIButton>(u"Hold");
    auto* cue = Find<CGUIButton>(u"Cue");
    auto* knob = Find<CGUIKnob>(u"Knob");
    auto* fader = Find<CGUIKnob>(u"Fader");
    auto* snap = Find<CGUIKnob>(u"Snap");
    auto* slider = Find<CGUISlider>(u"Slider");
    // Must come before the thread starts: the thread uses these pointers unchecked, and leaving
    // the test with an unjoined std::thread would terminate the program.
    ASSERT_TRUE(toggle && hold && cue && knob && fader && snap && slider);
    CRecordingReceiver events({kPlaybackTab, kLibraryTab, kDisplayTab});
    CRecordingUserIOReceiver userio({kCue, kCrossfader}, 0);

    constexpr int kMessages = 3000;
    std::atomic<bool> done{false};
    std::thread midi([&] {
        for (int i = 0; i < kMessages; ++i) {
            // Ramps from 0 at i = 0 to 1 at i = 127, then starts over.
            const float x = static_cast<float>(i % 128) / 127.0f;
            toggle->HandleMIDI(i % 2 ? 1.0f : 0.0f, 0, 0x90);
            // Held for 40 rounds and let go for 24, so ticks can fall within a long hold, while
            // the other two buttons flip every round.
            hold->HandleMIDI(i % 64 < 40 ? 1.0f : 0.0f, 0, 0x90);
            cue->HandleMIDI(i % 2 ? 1.0f : 0.0f, 0, 0x90);
            knob->HandleMIDI(x, 0, 0xB0);
            fader->HandleMIDI(x, 0, 0xB0);
            // One step in three goes the other way, so the knob drifts through its four snap
            // values instead of staying around one.
            snap->HandleMIDIStep(i % 3 == 0, 1, 0xB0);
            // Strides through the 14-bit range 0 to 16383 and wraps: i = 168 gives 16296, i = 169
            // gives 9.
            slider->HandleMIDI14(x, 0, 0xB0, (i * 97) % 16384);
            slider->HandleMIDIStep(i % 2, 2, 0xB0);
            if (i % 50 == 0)
                std::this_thread::yield();
        }
        // Set last, so the GUI loop keeps ticking until the final message has been sent.
        done = true;
    });
    int ticks = 0;
    while (!done.load()) {
        Tick(16);
        ++ticks;
    }
    // The lambda captures locals by reference, so the thread has to end before they go out of
    // scope.
    midi.join();
    // A few more ticks deliver what the last messages left in the queue after the loop ended.
    Ticks(3);
    EXPECT_GT(ticks, 0);
    EXPECT_GT(events.records.size(), 0u);
    EXPECT_GT(userio.records.size(), 0u);
    EXPECT_GE(slider->GetPosition(), 0.0f);
    EXPECT_LE(slider->GetPosition(), 1.0f);
    EXPECT_GE(knob->GetPosition(), -1.0f);
    EXPECT_LE(knob->GetPosition(), 1.0f);
}
