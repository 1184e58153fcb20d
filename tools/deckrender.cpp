// deckrender IN OUT.wav [--load1 IN1 --out1 OUT1.wav] [--rate HZ] [--block FRAMES]
//            [--hold-reader BLOCKS] [--script TEXT | --script-file PATH]
//
// IN may be a CD track, "cdrom:sr0/Track 1" ("cdrom:image/Track 1" for the
// disc image named by TARVEX_CD_IMAGE).
//
// Loads a track onto deck 0 of a deck manager (the real deck, cache, reader
// and engine), runs a script of transport actions and writes every frame
// the engine rendered as a stereo 32-bit float WAV file at the output rate.
// With --load1 a second track plays on deck 1 and its frames go to OUT1.wav;
// the sync coordinator steps before every block, as in the mixer's callback.
// The program acts as both the GUI thread and the audio thread: it renders
// in blocks (32 frames by default, as the mixer does) and, before each one,
// lets the reader thread decode what the block will read, so the output
// does not depend on the speed of the machine. With --hold-reader the
// reader decodes nothing for BLOCKS blocks after a jump to audio it has not
// decoded (1..100000), as a busy machine's reader might: the deck bridges
// the gap with the audio it left.
//
// Script: actions separated by ";" or new lines, "#" starts a comment.
//   play              start (the start ramp of the deck)
//   pause             stop with the brake ramp
//   stop              stop at once
//   pitch R           speed 0..20 (1 = the track's own speed)
//   keylock on|off
//   seek MS           jump to MS milliseconds into the track
//   gain G            engine output gain 0..4
//   wait MS           render MS milliseconds of output
//   blocks N          render N blocks
//   wait end          render until the play position passes the track's end
//   reverse on|off    play backwards or forwards
//   cue press|release|set
//                     preview from the main cue while pressed, back to it on
//                     release; "set" stores the play position as the main cue
//   hotcue N press|release|set
//                     hot cue N (1..5): jump there (a paused deck previews
//                     while pressed); "set" stores the play position in it
//   loop in | loop out | loop off
//                     mark the loop's start, its end (the loop runs), leave it
//   autoloop BEATS    a loop of BEATS beats (1/32..32, as 0.03125..32) from
//                     the nearest beat of the grid, or at the track's BPM
//   halve | double    halve or double the running loop
//   reloop            leave the loop, or jump back into the last one
//   save              store the loop in the first free loop slot (0..8)
//   slot N            play loop slot N (0..9; 10 and up are the cues)
//   slip on|off       slip mode: after a loop, a reverse or a hot-cue
//                     preview the deck goes on where it would have been
//   roll BEATS [PASSES]
//                     a loop roll of BEATS beats (as autoloop); with PASSES
//                     (1..1000) it halves after that many passes, then after
//                     twice as many, and so on
//   roll off          end the roll: the deck goes on where it would have been
//   requantise        set the loop again over the two beats before now (or
//                     over the running auto loop's beats from there)
//   stopatloopend on|off
//                     reaching the loop's end stops the deck at its start
//   deck N            the following actions address deck N (0, or 1 with
//                     --load1); deck 0 at the start
//   sync              the addressed deck follows the other deck's tempo
//   beatsync          ... its tempo and its bar phase (tracks with grids)
//   sync off          the addressed deck's sync off
//   slicer on|off     the slicer (the track needs a grid)
//   slice N | hold N | hold off
//                     slice N (0..63) from the next half-slice boundary;
//                     slice N again at every boundary; holding ends
//   slices N          the slicer cuts its domain into N slices (1..64; 8
//                     at the start)
//   touch             touch the platter: the deck stops where it is
//   scratch DELTA     move the touched platter by DELTA platter units
//                     (-100..100; 1 unit = 1.8 s of audio)
//   release [MS]      let the platter go; the deck comes back to its speed
//                     over MS milliseconds (0, at once, without MS)
//   platter SPEED [JITTER]
//                     an external platter turning at SPEED (-20..20), its
//                     position written before every block, off by up to
//                     JITTER ms (0..50) at random each block
//   platter off       the platter is gone
//   needle MS         the platter's position jumps to MS milliseconds
//   mode internal|relative|absolute
//                     the deck's own speed drives it; the platter's speed;
//                     the platter's position
//   jog TYPE INPUT... a controller's jog wheel of platter type TYPE (0..4:
//                     the mapping's "Denon DN-HC4500", "Vestax VCI-100",
//                     "Momentary", "Single Click", "Double Click") on the
//                     addressed deck: its platter control takes each INPUT
//                     as the MIDI input thread hands it, at the rendered
//                     time: touch | untouch (the wheel's touch sensor),
//                     nV note-on (velocity 0..127), cV control change
//                     (0..127; type 3: the wheel's tick counter), pV pitch
//                     wheel (0..16383; type 3: the time stamp), sN relative
//                     steps (-10000..10000; type 4: 1480 a turn)
// The default script is "play; wait end". A run renders at most one hour: a
// script that would render more is refused before rendering (status 2).
#include "core/TextConversion.h"
#include "formats/AudioCDInfo.h"
#include "formats/FloatWaveWriter.h"
#include "formats/SongFormats.h"
#include "deck/SyncManager.h"
#include "tools/DeckScript.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace deckscript;

const char kUsage[] =
    "usage: deckrender IN OUT.wav [--load1 IN1 --out1 OUT1.wav] [--rate HZ] [--block FRAMES]\n"
    "                  [--hold-reader BLOCKS] [--script TEXT | --script-file PATH]\n"
    "script actions (separated by ';' or new lines, '#' comments):\n"
    "  play | pause | stop | pitch R | keylock on|off | seek MS | gain G\n"
    "  wait MS | blocks N | wait end | reverse on|off\n"
    "  cue press|release|set | hotcue N press|release|set\n"
    "  loop in|out|off | autoloop BEATS | halve | double | reloop | save | slot N | slip on|off\n"
    "  roll BEATS [PASSES] | roll off | requantise | stopatloopend on|off\n"
    "  deck N | sync | beatsync | sync off\n"
    "  slicer on|off | slice N | hold N | hold off | slices N\n"
    "  touch | scratch DELTA | release [MS] | platter SPEED [JITTER] | platter off | needle MS\n"
    "  mode internal|relative|absolute\n"
    "  jog TYPE INPUT... (touch | untouch | nV | cV | pV | sN)\n";

struct Options {
    std::string input;
    std::string output;
    std::string input1;  // deck 1's track (--load1), empty for none
    std::string output1; // deck 1's frames (--out1)
    std::string script = "play; wait end";
    uint32_t rate = 44100;
    int blockFrames = 32;
    int holdReaderBlocks = 0; // --hold-reader
};

bool ParseWhole(const char* text, long low, long high, long& value)
{
    if (!text || !*text || std::strlen(text) > 12)
        return false;
    for (const char* p = text; *p; ++p)
        if (*p < '0' || *p > '9')
            return false;
    value = std::strtol(text, nullptr, 10);
    return value >= low && value <= high;
}

// 0 on success, else the exit status (the message printed).
int ParseCommandLine(int argc, char** argv, Options& options)
{
    bool haveScript = false;
    const int result = ParseToolArguments(argc, argv, "deckrender", kUsage, options.input, options.output,
                              [&](const std::string& argument, auto next) {
        if (argument == "--rate") {
            long rate = 0;
            if (!ParseWhole(next(), 8000, 192000, rate)) {
                std::fprintf(stderr, "deckrender: --rate takes a whole number of Hz, 8000..192000\n");
                return kUsageError;
            }
            options.rate = static_cast<uint32_t>(rate);
        } else if (argument == "--block") {
            long frames = 0;
            if (!ParseWhole(next(), 1, kMaxBlockFrames, frames)) {
                std::fprintf(stderr, "deckrender: --block takes a whole number of frames, 1..%d\n", kMaxBlockFrames);
                return kUsageError;
            }
            options.blockFrames = static_cast<int>(frames);
        } else if (argument == "--hold-reader") {
            long blocks = 0;
            if (!ParseWhole(next(), 1, 100000, blocks)) {
                std::fprintf(stderr, "deckrender: --hold-reader takes a whole number of blocks, 1..100000\n");
                return kUsageError;
            }
            options.holdReaderBlocks = static_cast<int>(blocks);
        } else if (argument == "--script" || argument == "--script-file") {
            const char* text = next();
            if (!text || haveScript) {
                std::fprintf(stderr, "deckrender: give one --script TEXT or --script-file PATH\n");
                return kUsageError;
            }
            haveScript = true;
            if (argument == "--script") {
                options.script = text;
            } else {
                std::string error;
                if (!ReadScriptFile(text, options.script, error)) {
                    std::fprintf(stderr, "deckrender: %s\n", error.c_str());
                    return kUsageError;
                }
            }
        } else if (argument == "--load1" || argument == "--out1") {
            const char* path = next();
            std::string& target = argument == "--load1" ? options.input1 : options.output1;
            if (!path || !*path || !target.empty()) {
                std::fprintf(stderr, "deckrender: give one %s PATH\n", argument.c_str());
                return kUsageError;
            }
            target = path;
        } else {
            return 0;
        }
        return 1;
    });
    if (result == 0 && options.input1.empty() != options.output1.empty()) {
        std::fprintf(stderr, "deckrender: --load1 and --out1 go together\n");
        return kUsageError;
    }
    return result;
}

// The process-wide objects the program makes before its managers.
int RenderFile(const Options& options, const std::vector<Action>& actions)
{
    ProcessObjects process;
    const bool two = !options.input1.empty();
    CSongInfo* song = OpenTrack("deckrender", options.input);
    CSongInfo* second = two && song != nullptr ? OpenTrack("deckrender", options.input1) : nullptr;
    if (song == nullptr || (two && second == nullptr)) {
        if (song != nullptr)
            song->Release();
        return kRunError;
    }
    auto release = [&] {
        song->Release();
        if (second != nullptr)
            second->Release();
    };
    CFloatWaveWriter writer, writer1;
    if (!writer.Open(options.output, 2, options.rate) || (two && !writer1.Open(options.output1, 2, options.rate))) {
        std::fprintf(stderr, "deckrender: %s\n", (writer.Error().empty() ? writer1 : writer).Error().c_str());
        writer.Abandon();
        release();
        return kRunError;
    }
    auto sinkOf = [](CFloatWaveWriter& out) {
        return [&out](const float* frames, size_t count, std::string& error) {
            if (out.Write(frames, count))
                return true;
            error = out.Error();
            return false;
        };
    };
    int status = 0;
    bool scriptError = false;
    {
        // The coordinator first: the decks' engines register with it.
        CSyncManager sync;
        SetSyncCoordinator(&sync);
        CDeckManager decks(two ? 2 : 1);
        Renderer renderer(decks, sinkOf(writer), RenderOptions{options.rate, options.blockFrames, options.holdReaderBlocks});
        renderer.SetSyncCoordinator(&sync);
        if (two)
            renderer.SetSecondDeck(sinkOf(writer1));
        std::string error;
        if (!renderer.Load(song) || (two && !renderer.LoadSecond(second))) {
            error = renderer.Error();
        } else if (!renderer.CheckLength(actions)) {
            error = renderer.Error();
            scriptError = true;
        } else if (!renderer.Run(actions)) {
            error = renderer.Error();
        } else if (!writer.Close()) {
            error = writer.Error();
        } else if (two && !writer1.Close()) {
            error = writer1.Error();
        }
        if (!error.empty()) {
            writer.Abandon();
            writer1.Abandon();
        }
        decks.EjectAllDecks();
        Tick();
        SetSyncCoordinator(nullptr);
        if (!error.empty()) {
            std::fprintf(stderr, "deckrender: %s\n", error.c_str());
            status = scriptError ? kUsageError : kRunError;
        }
    }
    release();
    if (const size_t waits = platform::RealtimeBlockingCalls())
        std::fprintf(stderr, "deckrender: warning: the render waited on a lock %zu time(s)\n", waits);
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    const int usage = ParseCommandLine(argc, argv, options);
    if (usage < 0)
        return 0;
    if (usage > 0)
        return usage;
    std::vector<Action> actions;
    ScriptParser parser;
    if (!parser.Parse(options.script, actions)) {
        std::fprintf(stderr, "deckrender: %s\n", parser.Error().c_str());
        return kUsageError;
    }
    // What the waits ask for is known before anything is loaded.
    double seconds = 0.0;
    for (const Action& action : actions) {
        if (action.kind == Action::kWait)
            seconds += action.value / 1000.0;
        else if (action.kind == Action::kBlocks)
            seconds += action.value * options.blockFrames / options.rate;
    }
    if (seconds > kMaxRenderSeconds) {
        std::fprintf(stderr, "deckrender: the script renders more than one hour of audio\n");
        return kUsageError;
    }
    return RenderFile(options, actions);
}
