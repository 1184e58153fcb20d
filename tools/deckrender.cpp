// deckrender IN OUT.wav [--load1 IN1 --out1 OUT1.wav] [--rate HZ] [--block FRAMES]
//            [--script TEXT | --script-file PATH]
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
// does not depend on the speed of the machine.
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
// The default script is "play; wait end". A run renders at most one hour: a
// script that would render more is refused before rendering (status 2).
#include "core/Lock.h"
#include "core/MessageBus.h"
#include "core/Task.h"
#include "core/TextConversion.h"
#include "core/UserIOHub.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "deck/DeckManager.h"
#include "deck/SyncManager.h"
#include "deck/TurntableDecoder.h"
#include "deck/cache/VAdariroDodAzadoz.h"
#include "deck/VelocityManager.h"
#include "formats/BufferReader.h"
#include "formats/FloatWaveWriter.h"
#include "formats/AudioCDInfo.h"
#include "formats/SongFormats.h"
#include "library/songs/SongInfo.h"
#include "platform/RealtimeThread.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kUsageError = 2;
constexpr int kRunError = 1;
constexpr size_t kMaxScriptBytes = 1 << 20;
constexpr size_t kMaxActions = 100000;
constexpr double kMaxRenderSeconds = 3600.0;
constexpr int kMaxBlockFrames = 4096;
constexpr auto kDecodeTimeout = std::chrono::seconds(30);

const char kUsage[] =
    "usage: deckrender IN OUT.wav [--load1 IN1 --out1 OUT1.wav] [--rate HZ] [--block FRAMES]\n"
    "                  [--script TEXT | --script-file PATH]\n"
    "script actions (separated by ';' or new lines, '#' comments):\n"
    "  play | pause | stop | pitch R | keylock on|off | seek MS | gain G\n"
    "  wait MS | blocks N | wait end | reverse on|off\n"
    "  cue press|release|set | hotcue N press|release|set\n"
    "  loop in|out|off | autoloop BEATS | halve | double | reloop | save | slot N | slip on|off\n"
    "  roll BEATS [PASSES] | roll off | requantise | stopatloopend on|off\n"
    "  deck N | sync | beatsync | sync off\n";

struct Action {
    enum Kind {
        kPlay, kPause, kStop, kPitch, kKeyLock, kSeek, kGain, kWait, kBlocks, kWaitEnd,
        kReverse, kCue, kHotCue, kLoopIn, kLoopOut, kLoopOff, kAutoLoop, kHalve, kDouble, kReloop, kSave, kSlot, kSlip,
        kRoll, kRollOff, kRequantise, kStopAtLoopEnd, kDeck, kSync, kBeatSync, kSyncOff,
    };
    // What a cue action does.
    enum CueStep { kPress, kRelease, kSet };
    Kind kind = kPlay;
    double value = 0.0;
    double count = 0.0; // a roll's passes before it halves
    CueStep step = kPress;
    int line = 0;
};

// A plain decimal number: digits with an optional fraction, no sign, no
// exponent, nothing else (so "nan", "inf", "0x10" and "1e9" are refused).
bool ParseNumber(const std::string& word, double& value)
{
    if (word.empty() || word.size() > 32)
        return false;
    int digits = 0, points = 0;
    for (char c : word) {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.')
            ++points;
        else
            return false;
    }
    if (digits == 0 || points > 1)
        return false;
    char* end = nullptr;
    value = std::strtod(word.c_str(), &end);
    return end == word.c_str() + word.size() && std::isfinite(value);
}

std::string Quoted(const std::string& word)
{
    std::string out = "\"";
    for (unsigned char c : word.substr(0, 40)) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out + (word.size() > 40 ? "...\"" : "\"");
}

class ScriptParser {
public:
    bool Parse(const std::string& text, std::vector<Action>& actions)
    {
        if (text.size() > kMaxScriptBytes)
            return Fail(0, "the script is longer than 1 MiB");
        int line = 1;
        std::string statement;
        bool comment = false;
        for (size_t i = 0; i <= text.size(); ++i) {
            const char c = i < text.size() ? text[i] : '\n';
            const auto byte = static_cast<unsigned char>(c);
            if (c == '\n' || c == ';') {
                if (c == ';' && comment)
                    continue;
                if (!Statement(statement, line, actions))
                    return false;
                statement.clear();
                if (c == '\n') {
                    comment = false;
                    ++line;
                }
                continue;
            }
            if (comment)
                continue;
            if (c == '#') {
                comment = true;
                continue;
            }
            if (byte < 0x20 && c != '\t' && c != '\r') {
                char what[48];
                std::snprintf(what, sizeof what, "unexpected control character 0x%02X", byte);
                return Fail(line, what);
            }
            if (byte >= 0x7F)
                return Fail(line, "unexpected non-ASCII byte in the script");
            statement += c;
        }
        return true;
    }

    const std::string& Error() const { return m_error; }

private:
    bool Fail(int line, const std::string& what)
    {
        m_error = line > 0 ? "script line " + std::to_string(line) + ": " + what : what;
        return false;
    }

    bool Number(const std::vector<std::string>& words, int line, double low, double high, double& value)
    {
        const std::string& name = words[0];
        if (words.size() != 2)
            return Fail(line, "\"" + name + "\" takes one number");
        if (!ParseNumber(words[1], value))
            return Fail(line, "\"" + name + "\" takes a plain decimal number, not " + Quoted(words[1]));
        if (value < low || value > high) {
            char range[64];
            std::snprintf(range, sizeof range, "%.10g..%.10g", low, high);
            return Fail(line, "\"" + name + " " + words[1] + "\" is outside " + range);
        }
        return true;
    }

    bool Statement(const std::string& statement, int line, std::vector<Action>& actions)
    {
        std::vector<std::string> words;
        std::istringstream in(statement);
        for (std::string word; in >> word;)
            words.push_back(word);
        if (words.empty())
            return true;
        if (actions.size() >= kMaxActions)
            return Fail(line, "more than 100000 actions");
        Action action;
        action.line = line;
        const std::string& name = words[0];
        auto bare = [&](Action::Kind kind) {
            if (words.size() != 1)
                return Fail(line, "\"" + name + "\" takes nothing after it");
            action.kind = kind;
            return true;
        };
        bool ok = false;
        if (name == "play") {
            ok = bare(Action::kPlay);
        } else if (name == "pause") {
            ok = bare(Action::kPause);
        } else if (name == "stop") {
            ok = bare(Action::kStop);
        } else if (name == "pitch") {
            action.kind = Action::kPitch;
            ok = Number(words, line, 0.0, 20.0, action.value);
        } else if (name == "keylock") {
            action.kind = Action::kKeyLock;
            ok = words.size() == 2 && (words[1] == "on" || words[1] == "off");
            if (!ok)
                return Fail(line, "\"keylock\" takes on or off");
            action.value = words[1] == "on" ? 1.0 : 0.0;
        } else if (name == "seek") {
            action.kind = Action::kSeek;
            ok = Number(words, line, 0.0, 86400000.0, action.value);
        } else if (name == "gain") {
            action.kind = Action::kGain;
            ok = Number(words, line, 0.0, 4.0, action.value);
        } else if (name == "wait") {
            if (words.size() == 2 && words[1] == "end") {
                action.kind = Action::kWaitEnd;
                ok = true;
            } else {
                action.kind = Action::kWait;
                ok = Number(words, line, 0.0, kMaxRenderSeconds * 1000.0, action.value);
            }
        } else if (name == "blocks") {
            action.kind = Action::kBlocks;
            ok = Number(words, line, 0.0, 1e9, action.value);
            if (ok && action.value != std::floor(action.value))
                return Fail(line, "\"blocks\" takes a whole number");
        } else if (name == "roll") {
            if (words.size() == 2 && words[1] == "off") {
                action.kind = Action::kRollOff;
                ok = true;
            } else {
                if (words.size() < 2 || words.size() > 3)
                    return Fail(line, "\"roll\" takes BEATS [PASSES] or off");
                action.kind = Action::kRoll;
                ok = Number({words[0], words[1]}, line, 0.03125, 32.0, action.value);
                if (ok && words.size() == 3 &&
                    !(ParseNumber(words[2], action.count) && action.count == std::floor(action.count) &&
                      action.count >= 1.0 && action.count <= 1000.0))
                    return Fail(line, "\"roll\" takes passes 1..1000 after the beats, not " + Quoted(words[2]));
            }
        } else if (name == "deck") {
            action.kind = Action::kDeck;
            ok = Number(words, line, 0.0, 1.0, action.value);
            if (ok && action.value != std::floor(action.value))
                return Fail(line, "\"deck\" takes 0 or 1");
        } else if (name == "sync") {
            if (words.size() == 2 && words[1] == "off") {
                action.kind = Action::kSyncOff;
                ok = true;
            } else {
                ok = bare(Action::kSync);
            }
        } else if (name == "beatsync") {
            ok = bare(Action::kBeatSync);
        } else if (name == "requantise") {
            ok = bare(Action::kRequantise);
        } else if (name == "reverse" || name == "slip" || name == "stopatloopend") {
            action.kind = name == "reverse" ? Action::kReverse : (name == "slip" ? Action::kSlip : Action::kStopAtLoopEnd);
            ok = words.size() == 2 && (words[1] == "on" || words[1] == "off");
            if (!ok)
                return Fail(line, "\"" + name + "\" takes on or off");
            action.value = words[1] == "on" ? 1.0 : 0.0;
        } else if (name == "cue" || name == "hotcue") {
            const size_t stepWord = name == "cue" ? 1 : 2;
            if (words.size() != stepWord + 1 || !CueStepOf(words[stepWord], action.step))
                return Fail(line, "\"" + name + "\" takes " + (name == "cue" ? "" : "a cue number 1..5 and ") +
                                      "press, release or set");
            action.kind = name == "cue" ? Action::kCue : Action::kHotCue;
            if (name == "hotcue") {
                if (!ParseNumber(words[1], action.value) || action.value != std::floor(action.value) ||
                    action.value < 1.0 || action.value > 5.0)
                    return Fail(line, "\"hotcue\" takes a cue number 1..5, not " + Quoted(words[1]));
            }
            ok = true;
        } else if (name == "loop") {
            ok = words.size() == 2 && (words[1] == "in" || words[1] == "out" || words[1] == "off");
            if (!ok)
                return Fail(line, "\"loop\" takes in, out or off");
            action.kind = words[1] == "in" ? Action::kLoopIn : (words[1] == "out" ? Action::kLoopOut : Action::kLoopOff);
        } else if (name == "autoloop") {
            action.kind = Action::kAutoLoop;
            ok = Number(words, line, 0.03125, 32.0, action.value);
        } else if (name == "halve") {
            ok = bare(Action::kHalve);
        } else if (name == "double") {
            ok = bare(Action::kDouble);
        } else if (name == "reloop") {
            ok = bare(Action::kReloop);
        } else if (name == "save") {
            ok = bare(Action::kSave);
        } else if (name == "slot") {
            action.kind = Action::kSlot;
            ok = Number(words, line, 0.0, 41.0, action.value);
            if (ok && action.value != std::floor(action.value))
                return Fail(line, "\"slot\" takes a whole number");
        } else {
            return Fail(line, "unknown action " + Quoted(name));
        }
        if (ok)
            actions.push_back(action);
        return ok;
    }

    static bool CueStepOf(const std::string& word, Action::CueStep& step)
    {
        if (word == "press")
            step = Action::kPress;
        else if (word == "release")
            step = Action::kRelease;
        else if (word == "set")
            step = Action::kSet;
        else
            return false;
        return true;
    }

    std::string m_error;
};

bool ReadScriptFile(const std::string& path, std::string& text, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the script file " + path;
        return false;
    }
    text.assign(kMaxScriptBytes + 1, '\0');
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    if (in.bad()) {
        error = "cannot read the script file " + path;
        return false;
    }
    return true;
}

struct Options {
    std::string input;
    std::string output;
    std::string input1;  // deck 1's track (--load1), empty for none
    std::string output1; // deck 1's frames (--out1)
    std::string script = "play; wait end";
    uint32_t rate = 44100;
    int blockFrames = 32;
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
    std::vector<std::string> positional;
    bool haveScript = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (argument == "--rate") {
            long rate = 0;
            if (!ParseWhole(value(), 8000, 192000, rate)) {
                std::fprintf(stderr, "deckrender: --rate takes a whole number of Hz, 8000..192000\n");
                return kUsageError;
            }
            options.rate = static_cast<uint32_t>(rate);
        } else if (argument == "--block") {
            long frames = 0;
            if (!ParseWhole(value(), 1, kMaxBlockFrames, frames)) {
                std::fprintf(stderr, "deckrender: --block takes a whole number of frames, 1..%d\n", kMaxBlockFrames);
                return kUsageError;
            }
            options.blockFrames = static_cast<int>(frames);
        } else if (argument == "--script" || argument == "--script-file") {
            const char* text = value();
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
            const char* path = value();
            std::string& target = argument == "--load1" ? options.input1 : options.output1;
            if (!path || !*path || !target.empty()) {
                std::fprintf(stderr, "deckrender: give one %s PATH\n", argument.c_str());
                return kUsageError;
            }
            target = path;
        } else if (argument == "--help" || argument == "-h") {
            std::fputs(kUsage, stdout);
            return -1;
        } else if (argument.size() > 1 && argument[0] == '-') {
            std::fprintf(stderr, "deckrender: unknown option %s\n%s", Quoted(argument).c_str(), kUsage);
            return kUsageError;
        } else {
            positional.push_back(argument);
        }
    }
    if (positional.size() != 2) {
        std::fputs(kUsage, stderr);
        return kUsageError;
    }
    if (options.input1.empty() != options.output1.empty()) {
        std::fprintf(stderr, "deckrender: --load1 and --out1 go together\n");
        return kUsageError;
    }
    options.input = positional[0];
    options.output = positional[1];
    return 0;
}

// The process-wide objects the program makes before its managers.
class ProcessObjects {
public:
    ProcessObjects()
    {
        InitMessageBus();
        InitTaskList();
        InitUserIOHub();
        InstallSongBeatGridHolders();
    }
    ~ProcessObjects()
    {
        FreeTaskList();
        FreeUserIOHub();
        FreeMessageBus();
    }
};

// One GUI tick's worth of the work the decks rely on: posted messages and
// due tasks (the reader wakes).
void Tick()
{
    DeliverPostedMessages();
    RunDueTasks();
}

class Renderer {
public:
    // `second` (deck 1's output) may be null: one deck then.
    Renderer(CDeckManager& decks, CSyncManager& sync, CFloatWaveWriter& writer, CFloatWaveWriter* second,
             const Options& options)
        : m_decks(decks), m_sync(sync), m_writer(writer), m_second(second), m_options(options),
          m_buffer(2 * static_cast<size_t>(options.blockFrames), 0.0f),
          m_budget(static_cast<uint64_t>(kMaxRenderSeconds * options.rate))
    {
    }

    // The addressed deck's engine.
    CTurntableDecoder* Engine() const { return m_decks.GetEngine(m_target); }

    // Loads deck 1's track (after deck 0's) and addresses deck 0 again.
    bool LoadSecond(CSongInfo* song)
    {
        m_target = 1;
        const bool ok = Load(song);
        m_target = 0;
        return ok;
    }

    // Loads the track and waits until its reader has laid out and decoded
    // the start of the track.
    bool Load(CSongInfo* song)
    {
        m_songs[size_t(m_target)] = song;
        CTurntableDecoder* engine = Engine();
        if (!engine || !m_decks.LoadSongToDeck(m_target, song, nullptr, true, nullptr))
            return Fail("the deck refused the track");
        if (engine->GetSong() != song)
            return Fail("the track is damaged or of an unsupported kind");
        const auto deadline = std::chrono::steady_clock::now() + kDecodeTimeout;
        for (;;) {
            // As the mixer source does while a deck runs: wake the reader.
            if (CBufferReader* reader = engine->GetReader())
                reader->Wake();
            Tick();
            VAdariroDodAzadoz* cache = engine->GetCache();
            if (song->IsInformationReady() && cache && cache->IsSongApplied())
                break;
            if (song->IsUnsupported())
                return Fail("the track is damaged or of an unsupported kind");
            // Only an MP3 record learns its facts later, from the frame scan
            // on the reader thread; the others read them during the load.
            if (!song->IsInformationReady() && song->GetFileKind() != CSongInfo::kFileKindMp3)
                return Fail("the track could not be read");
            if (std::chrono::steady_clock::now() > deadline)
                return Fail("the track's information could not be read");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (song->IsUnsupported())
            return Fail("the track is damaged or of an unsupported kind");
        if (!(song->GetSampleRate() > 0.0) || !(song->GetLengthSamples() > 0.0))
            return Fail("the track holds no audio");
        engine->SetOutputSampleRate(m_options.rate);
        return true;
    }

    // Refuses, before anything is rendered, a script whose output would
    // pass the hour: the script is followed on paper with the track's
    // length (waits and blocks add their time; "wait end" at the pitch of
    // the moment adds the time to the track's end; ramps are left out).
    bool CheckLength(const std::vector<Action>& actions)
    {
        const double end = SongSeconds();
        double position = 0.0, pitch = 1.0, seconds = 0.0;
        bool playing = false;
        for (const Action& action : actions) {
            double span = 0.0;
            switch (action.kind) {
            case Action::kPlay:
                playing = true;
                break;
            case Action::kPause:
            case Action::kStop:
                playing = false;
                break;
            case Action::kPitch:
                pitch = action.value;
                break;
            case Action::kSeek:
                position = action.value / 1000.0;
                break;
            case Action::kWait:
                span = action.value / 1000.0;
                break;
            case Action::kBlocks:
                span = action.value * m_options.blockFrames / m_options.rate;
                break;
            case Action::kWaitEnd:
                // A deck that stands is refused when the wait comes.
                if (playing && pitch > 0.0 && position < end)
                    span = (end - position) / pitch;
                break;
            default:
                break;
            }
            seconds += span;
            if (playing)
                position += span * pitch;
            if (seconds > kMaxRenderSeconds) {
                char what[160];
                std::snprintf(what, sizeof what,
                              "the script would render more than one hour of audio (%.0f s by this line)", seconds);
                m_line = action.line;
                return Fail(what);
            }
        }
        return true;
    }

    bool Run(const std::vector<Action>& actions)
    {
        // In the program the mixer's callbacks run from the start: the
        // coordinator has taken the decks' registrations in before any press.
        {
            platform::RealtimeScope audioThread;
            m_sync.Step();
        }
        for (const Action& action : actions) {
            m_line = action.line;
            CTurntableDecoder* engine = Engine();
            switch (action.kind) {
            case Action::kPlay:
                engine->TogglePlay(EPlay::kPlay, ERamp::kRamped);
                break;
            case Action::kPause:
                engine->TogglePlay(EPlay::kPause, ERamp::kRamped);
                break;
            case Action::kStop:
                engine->TogglePlay(EPlay::kPause, ERamp::kCut);
                break;
            case Action::kPitch:
                engine->SetVelocity(action.value);
                break;
            case Action::kKeyLock:
                engine->SetKeyLock(action.value != 0.0);
                break;
            case Action::kSeek:
                engine->SeekToMs(action.value, ESeekRamps::kClear);
                break;
            case Action::kGain:
                engine->SetOutputGain(static_cast<float>(action.value));
                break;
            case Action::kWait:
                if (!Render(static_cast<uint64_t>(std::llround(action.value * m_options.rate / 1000.0))))
                    return false;
                break;
            case Action::kBlocks:
                if (!Render(static_cast<uint64_t>(action.value) * static_cast<uint64_t>(m_options.blockFrames)))
                    return false;
                break;
            case Action::kWaitEnd:
                if (!RenderToEnd())
                    return false;
                break;
            case Action::kReverse:
                engine->GetVelocityManager().SetReverse(action.value != 0.0);
                break;
            case Action::kCue:
                if (action.step == Action::kSet)
                    engine->SetMainCueMs(engine->GetPlayPosition() * 1000.0);
                else
                    engine->PressCue(action.step == Action::kPress ? EHold::kPress : EHold::kRelease);
                break;
            case Action::kHotCue:
                HotCue(static_cast<int>(action.value) - 1, action.step);
                break;
            case Action::kLoopIn:
                engine->MarkLoopIn();
                break;
            case Action::kLoopOut:
                engine->MarkLoopOut();
                break;
            case Action::kLoopOff:
                engine->SetLoopEnabled(false, false);
                break;
            case Action::kAutoLoop:
                engine->StartAutoLoop(action.value);
                break;
            case Action::kHalve:
                engine->HalveLoop();
                break;
            case Action::kDouble:
                engine->DoubleLoop();
                break;
            case Action::kReloop:
                engine->Reloop(true, nullptr, false);
                break;
            case Action::kSave:
                SendInternalMessage(kSaveLoopA, nullptr, this);
                break;
            case Action::kSlot:
                engine->TriggerLoopSlot(static_cast<int32_t>(action.value));
                break;
            case Action::kSlip:
                if (engine->IsSlipActive() != (action.value != 0.0))
                    engine->ToggleSlipMode();
                break;
            case Action::kRoll:
                engine->StartRoll(action.value, static_cast<int32_t>(action.count));
                break;
            case Action::kRollOff:
                engine->EndRoll();
                break;
            case Action::kRequantise:
                engine->RequestRequantise();
                break;
            case Action::kStopAtLoopEnd:
                engine->SetStopAtLoopEnd(action.value != 0.0);
                break;
            case Action::kDeck:
                if (action.value != 0.0 && m_second == nullptr)
                    return Fail("\"deck 1\" needs a track on deck 1 (--load1)");
                m_target = static_cast<int>(action.value);
                break;
            case Action::kSync:
            case Action::kBeatSync:
                if (m_second == nullptr)
                    return Fail("sync needs a track on deck 1 (--load1)");
                // The decks registered with the coordinator in deck order:
                // the other deck leads, the addressed one follows.
                m_sync.SyncDecks(1 - m_target, m_target);
                if (action.kind == Action::kBeatSync) {
                    for (int d = 0; d < 2; ++d)
                        m_decks.GetEngine(d)->EnableSync();
                }
                break;
            case Action::kSyncOff:
                engine->SetSyncOff();
                break;
            }
        }
        return true;
    }

    const std::string& Error() const { return m_error; }

private:
    bool Fail(const std::string& what)
    {
        m_error = m_line > 0 ? "script line " + std::to_string(m_line) + ": " + what : what;
        return false;
    }

    // Hot cue n (0..4): set from the play position, or pressed or released.
    void HotCue(int n, Action::CueStep step)
    {
        CTurntableDecoder* engine = Engine();
        if (step == Action::kSet) {
            const auto ms = static_cast<int32_t>(std::llround(engine->GetPlayPosition() * 1000.0));
            std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
            Song()->SetCuePoint(ms, 0xFF0000, n);
            return;
        }
        const int32_t ms = engine->GetHotCuePosition(n);
        if (ms >= 0)
            engine->TriggerHotCue(step == Action::kPress ? EHold::kPress : EHold::kRelease, ms);
    }

    CSongInfo* Song() const { return m_songs[size_t(m_target)]; }
    double SongSeconds() const { return Song()->GetLengthSamples() / Song()->GetSampleRate(); }

    // Whether the cache holds every block the next block can read: around
    // the play position and the key-lock head (which may be up to 0.05 s off
    // the position, either side), out to the farthest a block reaches at the
    // top step.
    bool BlocksPresent(VAdariroDodAzadoz& cache, int32_t& first)
    {
        const double rate = Song()->GetSampleRate();
        const int32_t framesPerBlock = cache.GetFramesPerBlock();
        const int32_t lastBlock = cache.GetLastBlock();
        if (framesPerBlock <= 0)
            return false;
        CTurntableDecoder* engine = Engine();
        const double position = engine->GetPlayPosition() * rate;
        const double head = engine->GetKeyLockHead() * rate;
        const double margin = 0.06 * rate + 64.0;
        const double low = std::min(position, head) - margin;
        const double high =
            std::max(position, head) + margin + (CTurntableDecoder::kMaxStep + 1.0) * m_options.blockFrames;
        auto blockOf = [&](double frame) {
            return static_cast<int32_t>(std::clamp(std::floor(frame / framesPerBlock), 0.0, double(lastBlock)));
        };
        first = blockOf(position);
        std::lock_guard<CLock> guard(cache.Lock());
        for (int32_t k = blockOf(low); k <= blockOf(high); ++k)
            if (cache.FindBlock(k) == nullptr)
                return false;
        return true;
    }

    // Lets the reader decode what the next block reads before it is
    // rendered. The reader decodes around the place the engine read last, so
    // right after a jump to a place not decoded yet the engine first has to
    // ask for it: that one block renders silence, as on a playing deck.
    bool WaitForDecodedAudio()
    {
        const int addressed = m_target;
        bool ok = true;
        for (m_target = 0; ok && m_target < (m_second != nullptr ? 2 : 1); ++m_target)
            ok = WaitForDeck();
        m_target = addressed;
        return ok;
    }

    bool WaitForDeck()
    {
        CTurntableDecoder* engine = Engine();
        VAdariroDodAzadoz* cache = engine->GetCache();
        if (!cache)
            return true;
        int32_t wanted = 0;
        int32_t missing = 0;
        const auto deadline = std::chrono::steady_clock::now() + kDecodeTimeout;
        // The marker windows too (cue points and the loop): a jump to a cue
        // or a loop's start finds its audio decoded, as on a deck whose
        // reader has had the time.
        while (!BlocksPresent(*cache, wanted) || cache->FindMissingBlock(missing)) {
            const int32_t asked = cache->GetCurrentBlock();
            if (!BlocksPresent(*cache, wanted) && (asked < wanted - 2 || asked > wanted + 2))
                return true;
            if (CBufferReader* reader = engine->GetReader())
                reader->Wake();
            Tick();
            if (std::chrono::steady_clock::now() > deadline)
                return Fail("the decoder did not deliver the audio in time");
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }

    bool RenderOneBlock(int frames)
    {
        if (!WaitForDecodedAudio())
            return false;
        {
            platform::RealtimeScope audioThread;
            CVelocityManager::ProcessAudioCallback();
            m_sync.Step();
            m_decks.GetEngine(0)->RenderBlock(m_buffer.data(), frames);
        }
        if (!m_writer.Write(m_buffer.data(), static_cast<size_t>(frames)))
            return Fail(m_writer.Error());
        if (m_second != nullptr) {
            {
                platform::RealtimeScope audioThread;
                m_decks.GetEngine(1)->RenderBlock(m_buffer.data(), frames);
            }
            if (!m_second->Write(m_buffer.data(), static_cast<size_t>(frames)))
                return Fail(m_second->Error());
        }
        m_rendered += static_cast<uint64_t>(frames);
        if (++m_blocksSinceTick >= 64) {
            m_blocksSinceTick = 0;
            Tick();
        }
        return true;
    }

    bool Render(uint64_t frames)
    {
        if (frames > m_budget - std::min(m_budget, m_rendered))
            return Fail("the script renders more than one hour of audio");
        while (frames > 0) {
            const int n = static_cast<int>(std::min<uint64_t>(frames, static_cast<uint64_t>(m_options.blockFrames)));
            if (!RenderOneBlock(n))
                return false;
            frames -= static_cast<uint64_t>(n);
        }
        return true;
    }

    bool RenderToEnd()
    {
        CTurntableDecoder* engine = Engine();
        if (engine->IsPaused() || !(engine->GetVelocity() > 0.0))
            return Fail("\"wait end\" needs a deck that plays forward");
        const double end = SongSeconds();
        double last = engine->GetPlayPosition();
        uint64_t standing = 0;
        for (double position = last; position < end; position = engine->GetPlayPosition()) {
            if (m_rendered >= m_budget)
                return Fail("the script renders more than one hour of audio");
            // A deck that stands still for a second of output never gets there.
            standing = position > last ? 0 : standing + static_cast<uint64_t>(m_options.blockFrames);
            last = std::max(last, position);
            if (standing > m_options.rate)
                return Fail("\"wait end\": the deck stopped before the end");
            if (!RenderOneBlock(m_options.blockFrames))
                return false;
        }
        return true;
    }

    CDeckManager& m_decks;
    CSyncManager& m_sync;
    CFloatWaveWriter& m_writer;
    CFloatWaveWriter* m_second;
    const Options& m_options;
    std::vector<float> m_buffer;
    std::array<CSongInfo*, 2> m_songs{};
    int m_target = 0; // the addressed deck
    uint64_t m_budget;
    uint64_t m_rendered = 0;
    int m_blocksSinceTick = 0;
    int m_line = 0;
    std::string m_error;
};

// The track at `path` (a file or a CD track) with a reference taken, or
// null with the reason printed.
CSongInfo* OpenTrack(const std::string& input)
{
    std::error_code ignored;
    CSongInfo* song = CreateAudioCDTrackForPath(Utf8ToWide(input).c_str());
    if (song == nullptr) {
        const std::u16string path = Utf8ToWide(std::filesystem::absolute(input, ignored).string());
        song = CreateSongInfoForPath(0, path.c_str(), false);
    }
    if (song == nullptr) {
        std::fprintf(stderr, "deckrender: %s: not a supported file\n", input.c_str());
        return nullptr;
    }
    song->AddRef();
    if (song->CheckFileExists()) { // true: the file is missing
        std::fprintf(stderr, "deckrender: %s: no such file\n", input.c_str());
        song->Release();
        return nullptr;
    }
    return song;
}

int RenderFile(const Options& options, const std::vector<Action>& actions)
{
    ProcessObjects process;
    const bool two = !options.input1.empty();
    CSongInfo* song = OpenTrack(options.input);
    CSongInfo* second = two && song != nullptr ? OpenTrack(options.input1) : nullptr;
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
    int status = 0;
    bool scriptError = false;
    {
        // The coordinator first: the decks' engines register with it.
        CSyncManager sync;
        SetSyncCoordinator(&sync);
        CDeckManager decks(two ? 2 : 1);
        Renderer renderer(decks, sync, writer, two ? &writer1 : nullptr, options);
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
        if (!error.empty()) {
            std::fprintf(stderr, "deckrender: %s\n", error.c_str());
            status = scriptError ? kUsageError : kRunError;
        }
    }
    SetSyncCoordinator(nullptr);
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
