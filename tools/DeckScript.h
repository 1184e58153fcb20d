#pragma once

// The deck script shared by the deck tools (deckrender, deckshot): its
// parser and the renderer that loads a track onto deck 0 of a real deck
// manager and runs the script's transport actions, acting as both the GUI
// thread and the audio thread. See tools/deckrender.cpp for the script.
#include "core/Lock.h"
#include "core/MessageBus.h"
#include "core/Task.h"
#include "core/TextConversion.h"
#include "core/UserIOHub.h"
#include "core/MessageNames.h"
#include "core/UserIOMessageData.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "deck/DeckManager.h"
#include "deck/SyncManager.h"
#include "deck/TurntableDecoder.h"
#include "deck/cache/VAdariroDodAzadoz.h"
#include "deck/VelocityManager.h"
#include "formats/AudioCDInfo.h"
#include "formats/BufferReader.h"
#include "formats/SongFormats.h"
#include "gui/deck/GUIPlatterControl.h"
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
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace deckscript {

constexpr int kUsageError = 2;
constexpr int kRunError = 1;
constexpr size_t kMaxScriptBytes = 1 << 20;
constexpr size_t kMaxActions = 100000;
constexpr double kMaxRenderSeconds = 3600.0;
constexpr int kMaxBlockFrames = 4096;
constexpr auto kDecodeTimeout = std::chrono::seconds(30);

struct Action {
    enum Kind {
        kPlay, kPause, kStop, kPitch, kKeyLock, kSeek, kGain, kWait, kBlocks, kWaitEnd,
        kReverse, kCensor, kCue, kHotCue, kLoopIn, kLoopOut, kLoopOff, kAutoLoop, kHalve, kDouble, kReloop, kSave, kSlot, kSlip,
        kRoll, kRollOff, kRequantise, kStopAtLoopEnd, kDeck, kSync, kBeatSync, kSyncOff,
        kSlicer, kSlice, kHold, kSlices,
        kTouch, kScratch, kLetGo, kPlatter, kPlatterOff, kNeedle, kMode, kUserIO, kJog,
    };
    // A deck's mode (the mode action).
    enum Mode { kInternal, kRelative, kAbsolute };
    // What a cue action does.
    enum CueStep { kPress, kRelease, kSet };
    Kind kind = kPlay;
    double value = 0.0;
    double count = 0.0; // a roll's passes before it halves; a platter's jitter (ms)
    CueStep step = kPress;
    int line = 0;
    // A UserIO message: its id, deck (-1: the addressed deck) and whether
    // the value is sent as a float (it was written with a point).
    int32_t userio = 0;
    int32_t deck = -1;
    bool floatValue = false;
    // A jog action's inputs, in order: 't' touch (value 1) or release (0)
    // of the wheel's touch sensor, 'n' a note-on velocity, 'c' a control
    // change, 'p' a pitch wheel (14 bits), 's' relative steps (signed).
    struct JogInput {
        char kind = 'n';
        int32_t value = 0;
    };
    int32_t property = 0; // the message's property (a hot cue, a pad)
    std::vector<JogInput> jog;
};

// One word of a jog action; false when it is none.
inline bool ParseJogWord(const std::string& word, Action::JogInput& input)
{
    if (word == "touch" || word == "untouch") {
        input.kind = 't';
        input.value = word == "touch" ? 1 : 0;
        return true;
    }
    if (word.size() < 2 || word.size() > 7 || std::string("ncps").find(word[0]) == std::string::npos)
        return false;
    input.kind = word[0];
    const bool negative = word[1] == '-';
    if (negative && input.kind != 's')
        return false;
    const std::string digits = word.substr(negative ? 2 : 1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int32_t value = std::stoi(digits);
    const int32_t limit = input.kind == 'p' ? 16383 : input.kind == 's' ? 10000 : 127;
    if (value > limit)
        return false;
    input.value = negative ? -value : value;
    return true;
}

// A plain decimal number: digits with an optional fraction, no sign, no
// exponent, nothing else (so "nan", "inf", "0x10" and "1e9" are refused).
inline bool ParseNumber(const std::string& word, double& value)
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

inline std::string Quoted(const std::string& word)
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

    // A number with an optional minus sign, -limit..limit.
    bool Signed(const std::vector<std::string>& words, int line, double limit, double& value)
    {
        if (words.size() != 2)
            return Fail(line, "\"" + words[0] + "\" takes one number");
        const bool negative = !words[1].empty() && words[1][0] == '-';
        if (!Number({words[0], negative ? words[1].substr(1) : words[1]}, line, 0.0, limit, value))
            return false;
        if (negative)
            value = -value;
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
        } else if (name == "touch") {
            ok = bare(Action::kTouch);
        } else if (name == "scratch") {
            action.kind = Action::kScratch;
            ok = Signed(words, line, 100.0, action.value);
        } else if (name == "release") {
            action.kind = Action::kLetGo;
            ok = words.size() == 1 || Number(words, line, 0.0, 60000.0, action.value);
        } else if (name == "platter") {
            if (words.size() == 2 && words[1] == "off") {
                action.kind = Action::kPlatterOff;
                ok = true;
            } else {
                if (words.size() < 2 || words.size() > 3)
                    return Fail(line, "\"platter\" takes SPEED [JITTER] or off");
                action.kind = Action::kPlatter;
                ok = Signed({words[0], words[1]}, line, 20.0, action.value);
                if (ok && words.size() == 3 &&
                    !(ParseNumber(words[2], action.count) && action.count <= 50.0))
                    return Fail(line, "\"platter\" takes a jitter of 0..50 ms after the speed, not " +
                                          Quoted(words[2]));
            }
        } else if (name == "needle") {
            action.kind = Action::kNeedle;
            ok = Number(words, line, 0.0, 86400000.0, action.value);
        } else if (name == "jog") {
            action.kind = Action::kJog;
            if (words.size() < 3)
                return Fail(line, "\"jog\" takes a platter type 0..4 and at least one input");
            if (!ParseNumber(words[1], action.value) || action.value != std::floor(action.value) || action.value > 4.0)
                return Fail(line, "\"jog\" takes a platter type 0..4, not " + Quoted(words[1]));
            for (size_t i = 2; i < words.size(); ++i) {
                Action::JogInput input;
                if (!ParseJogWord(words[i], input))
                    return Fail(line, "\"jog\" takes touch, untouch, nV, cV (0..127), pV (0..16383) or sN "
                                      "(-10000..10000), not " + Quoted(words[i]));
                action.jog.push_back(input);
            }
            ok = true;
        } else if (name == "mode") {
            action.kind = Action::kMode;
            ok = words.size() == 2 && (words[1] == "internal" || words[1] == "relative" || words[1] == "absolute");
            if (!ok)
                return Fail(line, "\"mode\" takes internal, relative or absolute");
            action.value = words[1] == "internal" ? Action::kInternal
                           : words[1] == "relative" ? Action::kRelative
                                                    : Action::kAbsolute;
        } else if (name == "slices") {
            action.kind = Action::kSlices;
            ok = Number(words, line, 1.0, 64.0, action.value);
            if (ok && action.value != std::floor(action.value))
                return Fail(line, "\"slices\" takes a whole number 1..64");
        } else if (name == "slice" || name == "hold") {
            action.kind = name == "slice" ? Action::kSlice : Action::kHold;
            if (name == "hold" && words.size() == 2 && words[1] == "off") {
                action.value = -1.0;
                ok = true;
            } else {
                ok = Number(words, line, 0.0, 63.0, action.value);
                if (ok && action.value != std::floor(action.value))
                    return Fail(line, "\"" + name + "\" takes a slice number 0..63");
            }
        } else if (name == "reverse" || name == "censor" || name == "slip" || name == "stopatloopend" ||
                   name == "slicer") {
            action.kind = name == "reverse" ? Action::kReverse
                          : name == "censor" ? Action::kCensor
                          : name == "slip"  ? Action::kSlip
                          : name == "slicer" ? Action::kSlicer
                                             : Action::kStopAtLoopEnd;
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
        } else if (name == "userio") {
            if (words.size() < 2 || words.size() > 5)
                return Fail(line,
                            "\"userio\" takes a message name, then an optional deck 0..3, value and property");
            std::u16string wide;
            for (char c : words[1])
                wide += static_cast<char16_t>(static_cast<unsigned char>(c));
            action.kind = Action::kUserIO;
            action.userio = LookupMessageName(wide);
            const char16_t* known = action.userio >= 0 && action.userio < kNumUserIOMessages
                                        ? GetUserIOMessageName(action.userio)
                                        : nullptr;
            if (known == nullptr || wide != known)
                return Fail(line, "\"userio\" takes a UserIO message name, not " + Quoted(words[1]));
            double deck = 0.0;
            if (words.size() >= 3) {
                if (!ParseNumber(words[2], deck) || deck != std::floor(deck) || deck > 3.0)
                    return Fail(line, "\"userio\" takes a deck 0..3, not " + Quoted(words[2]));
                action.deck = static_cast<int32_t>(deck);
            }
            action.value = 1.0;
            if (words.size() >= 4) {
                if (!ParseNumber(words[3], action.value) || action.value > 1e6)
                    return Fail(line, "\"userio\" takes a plain decimal value, not " + Quoted(words[3]));
                action.floatValue = words[3].find('.') != std::string::npos;
            }
            if (words.size() == 5) {
                double property = 0.0;
                if (!ParseNumber(words[4], property) || property != std::floor(property) || property > 1023.0)
                    return Fail(line, "\"userio\" takes a property 0..1023, not " + Quoted(words[4]));
                action.property = static_cast<int32_t>(property);
            }
            ok = true;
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

inline bool ReadScriptFile(const std::string& path, std::string& text, std::string& error)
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

// What the renderer needs of the command line.
struct RenderOptions {
    uint32_t rate = 44100;
    int blockFrames = 32;
    // After a jump to audio not decoded yet, the reader decodes nothing for
    // this many blocks (0: it decodes before every block as usual).
    int holdReaderBlocks = 0;
};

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
inline void Tick()
{
    DeliverPostedMessages();
    RunDueTasks();
}

class Renderer {
public:
    // Every rendered block goes to `sink` (interleaved stereo frames); a
    // sink that answers false stops the run with its message in `error`.
    using Sink = std::function<bool(const float* frames, size_t count, std::string& error)>;

    Renderer(CDeckManager& decks, Sink sink, const RenderOptions& options)
        : m_decks(decks), m_sink(std::move(sink)), m_options(options),
          m_buffer(2 * static_cast<size_t>(options.blockFrames), 0.0f),
          m_budget(static_cast<uint64_t>(kMaxRenderSeconds * options.rate))
    {
    }

    // Two decks (the manager has both): deck 1's blocks go to `second`, and
    // the coordinator steps before every block, as in the mixer's callback.
    void SetSecondDeck(Sink second) { m_second = std::move(second); }
    void SetSyncCoordinator(CSyncManager* sync) { m_sync = sync; }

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
        const bool ok = RunActions(actions);
        EndReaderHold();
        return ok;
    }

    const std::string& Error() const { return m_error; }

private:
    bool RunActions(const std::vector<Action>& actions)
    {
        // In the program the mixer's callbacks run from the start: the
        // coordinator has taken the decks' registrations in before any press.
        if (m_sync != nullptr) {
            platform::RealtimeScope audioThread;
            m_sync->Step();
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
            case Action::kCensor:
                engine->SetTransportModifier(ETransportModifier::kCensor,
                                             action.value != 0.0 ? EHold::kPress : EHold::kRelease);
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
                if (action.value != 0.0 && !m_second)
                    return Fail("\"deck 1\" needs a track on deck 1 (--load1)");
                m_target = static_cast<int>(action.value);
                break;
            case Action::kSync:
            case Action::kBeatSync:
                if (!m_second || m_sync == nullptr)
                    return Fail("sync needs a track on deck 1 (--load1)");
                // The decks registered with the coordinator in deck order:
                // the other deck leads, the addressed one follows.
                m_sync->SyncDecks(1 - m_target, m_target);
                if (action.kind == Action::kBeatSync) {
                    for (int d = 0; d < 2; ++d)
                        m_decks.GetEngine(d)->EnableSync();
                }
                break;
            case Action::kSyncOff:
                engine->SetSyncOff();
                break;
            case Action::kSlicer:
                engine->Slicer().SetEngaged(action.value != 0.0);
                engine->Slicer().MarkDirty();
                break;
            case Action::kSlice:
                engine->Slicer().TriggerSlice(static_cast<int32_t>(action.value));
                break;
            case Action::kSlices:
                engine->Slicer().SetSliceCount(static_cast<int32_t>(action.value));
                engine->Slicer().MarkDirty();
                break;
            case Action::kHold:
                engine->Slicer().HoldSlice(static_cast<int32_t>(action.value));
                break;
            case Action::kTouch:
                engine->PlatterTouch(EHold::kPress, ETouch::kScratch);
                break;
            case Action::kScratch:
                engine->ScratchMove(action.value);
                break;
            case Action::kLetGo:
                engine->EndScratch(action.value / 1000.0, 0.0, ETouch::kScratch);
                break;
            case Action::kPlatter: {
                Platter& platter = m_platters[size_t(m_target)];
                if (!platter.on)
                    platter.position = engine->GetPlayPosition();
                platter.on = true;
                platter.speed = action.value;
                platter.jitterMs = action.count;
                engine->SetPlatterSpeed(action.value);
                FeedPlatter(m_target, 0);
                break;
            }
            case Action::kPlatterOff:
                m_platters[size_t(m_target)].on = false;
                engine->SetPlatterSpeed(0.0);
                engine->DetachPlatter();
                break;
            case Action::kNeedle:
                m_platters[size_t(m_target)].position = action.value / 1000.0;
                break;
            case Action::kJog:
                Jog(action);
                break;
            case Action::kMode:
                if (action.value == Action::kInternal) {
                    engine->SetInternalMode(true);
                } else {
                    engine->SetRelativeMode(action.value == Action::kRelative);
                    engine->SetInternalMode(false);
                }
                break;
            case Action::kUserIO: {
                // Through the hub, as a controller's mapping sends it.
                const int32_t deck = action.deck >= 0 ? action.deck : m_target;
                UserIO_MessageData* message = nullptr;
                if (action.floatValue) {
                    message = NewUserIOFloatMessage(action.userio, kDefaultDecks, deck,
                                                    static_cast<float>(action.value), action.property);
                } else {
                    // The range of a MIDI control's value (relative controls
                    // read 1..63 as steps up, 65..127 as steps down).
                    UserIO_IntMessageData* number = NewUserIOIntMessage(
                        action.userio, kDefaultDecks, deck, static_cast<int32_t>(action.value), action.property);
                    number->range = 127;
                    message = number;
                }
                SendUserIOMessage(action.userio, message, true);
                break;
            }
            }
        }
        return true;
    }

    bool Fail(const std::string& what)
    {
        m_error = m_line > 0 ? "script line " + std::to_string(m_line) + ": " + what : what;
        return false;
    }

    // An external platter turning at its speed: its position is written
    // before every block, as a controller's platter input does.
    struct Platter {
        bool on = false;
        double speed = 0.0;
        double position = 0.0; // seconds
        double jitterMs = 0.0;
        uint32_t noise = 12345u;
    };

    // A controller's jog wheel on the addressed deck: its platter control
    // (made at the first jog, with the action's platter type) takes each
    // input as the MIDI input thread hands it; a message arrives at the
    // rendered time (ms) as its host time.
    void Jog(const Action& action)
    {
        std::unique_ptr<CGUIPlatterControl>& control = m_jogs[size_t(m_target)];
        if (!control) {
            control = std::make_unique<CGUIPlatterControl>();
            control->SetDeckIndex(m_target);
            control->SetDecoder(Engine());
        }
        control->SetPlatterTypeOverride(static_cast<int32_t>(action.value));
        const auto host = static_cast<uint32_t>(m_rendered * 1000 / m_options.rate);
        for (const Action::JogInput& input : action.jog) {
            switch (input.kind) {
            case 't':
                control->OnMessage(m_target == 0 ? kScratchA : kScratchB,
                                   reinterpret_cast<void*>(static_cast<intptr_t>(input.value)), nullptr);
                break;
            case 'n':
                control->ValueInput(input.value / 127.0f, 0, 9, input.value, host);
                break;
            case 'c':
                control->ValueInput(input.value / 127.0f, 0, 11, input.value, host);
                break;
            case 'p':
                control->ValueInput(input.value / 16383.0f, 0, 14, input.value, host);
                break;
            case 's':
                control->HandleMIDIStep(input.value < 0 ? 1 : 0, std::abs(input.value), 0xB0);
                break;
            default:
                break;
            }
        }
    }

    // Moves deck d's platter on by `frames` of output and writes where it is.
    void FeedPlatter(int d, int frames)
    {
        Platter& platter = m_platters[size_t(d)];
        if (!platter.on)
            return;
        platter.position += platter.speed * frames / m_options.rate;
        double jitter = 0.0;
        if (platter.jitterMs > 0.0) {
            platter.noise = platter.noise * 1664525u + 1013904223u;
            jitter = ((platter.noise >> 8) / double(1u << 24) * 2.0 - 1.0) * platter.jitterMs / 1000.0;
        }
        m_decks.GetEngine(d)->SetPlatterPosition(platter.position + jitter);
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
        for (m_target = 0; ok && m_target < (m_second ? 2 : 1); ++m_target)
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
        if (m_readerHold.owns_lock() && m_readerHold.mutex() == &cache->Lock())
            return true; // held back: the blocks come later
        for (;;) {
            // Counted before the check: a block stored after it ends the wait.
            const uint64_t stored = cache->StoredBlockCount();
            if (BlocksPresent(*cache, wanted) && !cache->FindMissingBlock(missing))
                break;
            const int32_t asked = cache->GetCurrentBlock();
            if (!BlocksPresent(*cache, wanted) && (asked < wanted - 2 || asked > wanted + 2)) {
                // A jump the cache has not seen yet. Holding its lock keeps
                // the reader from choosing what to decode.
                if (m_options.holdReaderBlocks > 0 && !m_readerHold.owns_lock()) {
                    m_readerHold = std::unique_lock<CLock>(cache->Lock());
                    m_readerHoldLeft = m_options.holdReaderBlocks;
                }
                return true;
            }
            if (CBufferReader* reader = engine->GetReader())
                reader->Wake();
            Tick();
            if (std::chrono::steady_clock::now() > deadline)
                return Fail("the decoder did not deliver the audio in time");
            // Until the reader stores its next block; the time bound keeps
            // the ticks going while it waits for something else.
            cache->WaitForStoredBlock(stored, std::chrono::milliseconds(2));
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
            if (m_sync != nullptr)
                m_sync->Step();
            FeedPlatter(0, frames);
            m_decks.GetEngine(0)->RenderBlock(m_buffer.data(), frames);
        }
        std::string error;
        if (m_sink && !m_sink(m_buffer.data(), static_cast<size_t>(frames), error))
            return Fail(error);
        if (m_second) {
            {
                platform::RealtimeScope audioThread;
                FeedPlatter(1, frames);
                m_decks.GetEngine(1)->RenderBlock(m_buffer.data(), frames);
            }
            if (!m_second(m_buffer.data(), static_cast<size_t>(frames), error))
                return Fail(error);
        }
        m_rendered += static_cast<uint64_t>(frames);
        if (m_readerHold.owns_lock() && --m_readerHoldLeft <= 0)
            EndReaderHold();
        if (++m_blocksSinceTick >= 64) {
            m_blocksSinceTick = 0;
            Tick();
        }
        return true;
    }

    void EndReaderHold()
    {
        if (m_readerHold.owns_lock())
            m_readerHold.unlock();
        m_readerHoldLeft = 0;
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
    Sink m_sink;
    const RenderOptions m_options;
    std::vector<float> m_buffer;
    Sink m_second;
    CSyncManager* m_sync = nullptr;
    std::array<CSongInfo*, 2> m_songs{};
    int m_target = 0; // the addressed deck
    std::array<Platter, 2> m_platters{};
    std::array<std::unique_ptr<CGUIPlatterControl>, 2> m_jogs;
    uint64_t m_budget;
    uint64_t m_rendered = 0;
    int m_blocksSinceTick = 0;
    std::unique_lock<CLock> m_readerHold; // a cache's lock while its reader is held back
    int m_readerHoldLeft = 0;
    int m_line = 0;
    std::string m_error;
};

// The track of a deck tool's IN: a CD track path ("cdrom:sr0/Track 1"), else
// a file of a supported format, with one reference held by the caller.
// Null, with the reason printed after "TOOL: ", when there is none.
inline CSongInfo* OpenTrack(const char* tool, const std::string& input)
{
    std::error_code ignored;
    CSongInfo* song = CreateAudioCDTrackForPath(PathFromBytes(input).c_str());
    if (song == nullptr) {
        const std::u16string path = PathFromBytes(std::filesystem::absolute(input, ignored).string());
        song = CreateSongInfoForPath(0, path.c_str(), false);
    }
    if (song == nullptr) {
        std::fprintf(stderr, "%s: %s: not a supported file\n", tool, input.c_str());
        return nullptr;
    }
    song->AddRef();
    if (song->CheckFileExists()) { // true: the file is missing
        std::fprintf(stderr, "%s: %s: no such file\n", tool, input.c_str());
        song->Release();
        return nullptr;
    }
    return song;
}

// The command line of a deck tool: IN OUT and options. `option` is asked
// about every argument that starts with "-" (but --help and -h); it takes
// its value with next() (null when none is left) and answers 1 when the
// option is its, 0 when it knows none such, or an exit status after
// printing why. The result: 0 to go on, -1 after --help, else the exit
// status (the usage printed).
template <class Option>
int ParseToolArguments(int argc, char** argv, const char* tool, const char* usage, std::string& input,
                       std::string& output, Option option)
{
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (argument == "--help" || argument == "-h") {
            std::fputs(usage, stdout);
            return -1;
        }
        if (argument.size() > 1 && argument[0] == '-') {
            const int taken = option(argument, next);
            if (taken == 1)
                continue;
            if (taken != 0)
                return taken;
            std::fprintf(stderr, "%s: unknown option %s\n%s", tool, Quoted(argument).c_str(), usage);
            return kUsageError;
        }
        positional.push_back(argument);
    }
    if (positional.size() != 2) {
        std::fputs(usage, stderr);
        return kUsageError;
    }
    input = positional[0];
    output = positional[1];
    return 0;
}

} // namespace deckscript
