// fxrender IN OUT.wav --effect NAME [--set field=value ...] [--tempo BPM]
//                     [--note N/D] [--seed N]
// fxrender IN OUT.wav --unit zarno|fader|vfx|nsfx [--select NAME] [--main V]
//                     [--tempo BPM] [--script "on; wait MS; off; select NAME"]
//
// Runs one stereo effect over an audio file at the file's own rate, in
// blocks of 32 frames as the mixer does, and writes the result as a stereo
// 32-bit float WAV (a mono file feeds both channels). The effect starts
// from its default stereo settings record at the file's rate; each --set changes one
// field of both channel settings records; --tempo gives the effect its tempo (120 by
// default) and --note a note duration of N/D beats, applied after the
// fields (the delay's length, an oscillator's rate). --seed seeds the
// generator of effects that make random decisions, so two runs with the
// same seed are identical. The input is decoded block by block, so memory
// stays the same whatever the file's length.
//
// With --unit the file runs through one effect unit as a channel strip
// carries it, with the Zarno, the fader or a controller's (VFX, NSFX)
// effect list: --select picks the
// entry by name, --main sets the list's main control (0..1), --tempo the
// deck tempo the unit follows. The unit is on from the start unless a
// --script says what happens when: commands separated by ';' run in
// order, "wait MS" lets MS milliseconds of audio through before the next
// one; the others are "on", "off", "select NAME" and "main V". A unit
// runs at 44100 Hz only.
//
// Exit status: 2 for a bad command line (unknown effect, field or entry, a
// value that is not a number), 1 when the input or the output cannot be
// used; no output file is left behind then.
#include "audio/FXProcessor.h"
#include "audio/FaderEffectMap.h"
#include "audio/NSFXEffectMap.h"
#include "audio/VFXEffectMap.h"
#include "audio/ZarnoEffectMap.h"
#include "audio/effects/EffectHelpers.h"
#include "audio/effects/StereoEffects.h"
#include "core/TextConversion.h"
#include "deck/cache/BufferParameters.h"
#include "deck/cache/VAdariroDodAzadoz.h"
#include "formats/BufferReader.h"
#include "formats/FloatWaveWriter.h"
#include "formats/SongFormats.h"
#include "library/songs/SongInfo.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Also the status when --select or a script names an entry the unit's list lacks. That comes out
// only once the input has been opened and the unit built.
constexpr int kUsageError = 2;
constexpr int kRunError = 1;
// The last piece of a decoded block may be shorter. Script steps take effect only at the start of
// such a piece.
constexpr int kBlockFrames = 32;

const char kUsage[] =
    "usage: fxrender IN OUT.wav --effect NAME [--set field=value ...] [--tempo BPM] [--note N/D] [--seed N]\n"
    "       fxrender IN OUT.wav --unit zarno|fader|vfx|nsfx [--select NAME] [--main V] [--tempo BPM]\n"
    "                           [--script \"on; wait MS; off; select NAME; main V\"]\n";

// Sets one field of a channel's settings object; false when the object is
// of another class.
using FieldSetter = std::function<bool(processor_spec&, double)>;

// Ties the name typed after --set to a setter that hides which settings class and member type lie
// behind it, so fields of all effects fit one list type.
struct Field {
    const char* name;
    FieldSetter set;
};

// The member pointer is captured in the setter, which finds the concrete class again with a
// dynamic_cast at call time. One template thus serves integer and floating-point members alike.
template <class Spec, class Value>
Field MakeField(const char* name, Value Spec::*member)
{
    return {name, [member](processor_spec& spec, double value) {
                auto* typed = dynamic_cast<Spec*>(&spec);
                if (!typed)
                    return false;
                // Converting a negative or too large double to an unsigned integer is undefined in
                // C++, so the value is first held to 0..4294967295. For a 32-bit unsigned member
                // -5 becomes 0 and 2.9 becomes 2. Floating-point members take the value without
                // limits.
                if constexpr (std::is_integral_v<Value>)
                    typed->*member = static_cast<Value>(std::clamp(value, 0.0, 4294967295.0));
                else
                    typed->*member = static_cast<Value>(value);
                return true;
            }};
}

// The parts of an entry must belong together: `defaults` has to provide records of the class that
// the setters in `fields` cast to, because a setter given another class changes nothing.
struct EffectType {
    const char* name;
    std::function<std::unique_ptr<processor>()> make;
    void (*defaults)(stereo_processor_spec*);
    std::vector<Field> fields;
};

// Shared by "delay" and "echo", which use the same defaults function and hence the same settings
// class.
std::vector<Field> DelayFields()
{
    return {MakeField("delay_samples", &delay_spec::delay_samples),
            MakeField("max_delay_samples", &delay_spec::max_delay_samples),
            MakeField("feedback", &delay_spec::feedback),
            MakeField("dry_level", &delay_spec::dry_level),
            MakeField("send_level", &delay_spec::send_level),
            MakeField("wet_level", &delay_spec::wet_level),
            MakeField("filter_frequency", &delay_spec::filter_frequency)};
}

// Shared by "repeater" and "reverser", so a field added here shows up in both.
std::vector<Field> RepeaterFields()
{
    return {MakeField("repeat_level", &repeater_spec::repeat_level), MakeField("probability", &repeater_spec::probability),
            MakeField("max_repeats", &repeater_spec::max_repeats), MakeField("cycle_rate", &repeater_spec::cycle_rate)};
}

// The table is built on the first call and lives until the program ends. Options keeps bare
// pointers to its entries and their fields, so the vectors must not change after that.
const std::vector<EffectType>& EffectTypes()
{
    static const std::vector<EffectType> types = {
        {"delay", [] { return std::make_unique<stereo_delay>(); }, SetDelayStereoDefaults, DelayFields()},
        {"echo", [] { return std::make_unique<stereo_echo>(); }, SetDelayStereoDefaults, DelayFields()},
        {"reverb", [] { return std::make_unique<stereo_new_fdn_reverb>(); }, SetReverbStereoDefaults,
         {MakeField("size", &new_fdn_reverb_spec::size), MakeField("dry_level", &new_fdn_reverb_spec::dry_level),
          MakeField("amount", &new_fdn_reverb_spec::amount), MakeField("makeup_gain", &new_fdn_reverb_spec::makeup_gain),
          MakeField("wet_level", &new_fdn_reverb_spec::wet_level)}},
        {"flanger", [] { return std::make_unique<stereo_flanger>(); }, SetFlangerStereoDefaults,
         {MakeField("lfo_rate", &flanger_spec::lfo_rate), MakeField("delay_ms", &flanger_spec::delay_ms),
          MakeField("feedback", &flanger_spec::feedback), MakeField("depth", &flanger_spec::depth),
          MakeField("wet_gain", &flanger_spec::wet_gain), MakeField("lfo_phase", &flanger_spec::lfo_phase)}},
        {"phaser", [] { return std::make_unique<stereo_phaser>(); }, SetPhaserStereoDefaults,
         {MakeField("feedback", &phaser_spec::feedback), MakeField("wet_level", &phaser_spec::wet_level),
          MakeField("lfo_rate", &phaser_spec::lfo_rate), MakeField("dry_level", &phaser_spec::dry_level),
          MakeField("quality", &phaser_spec::quality), MakeField("stages", &phaser_spec::stages),
          MakeField("lfo_phase", &phaser_spec::lfo_phase)}},
        {"ringmod", [] { return std::make_unique<stereo_ringmod>(); }, SetRingmodStereoDefaults,
         {MakeField("carrier_frequency", &ringmod_spec::carrier_frequency), MakeField("mix", &ringmod_spec::mix),
          MakeField("mod_rate", &ringmod_spec::mod_rate)}},
        {"lpf", [] { return std::make_unique<stereo_modulated_filter>(); }, SetModulatedFilterStereoDefaults,
         {MakeField("filter_type", &modulated_filter_spec::filter_type),
          MakeField("lfo_rate", &modulated_filter_spec::lfo_rate),
          MakeField("sweep_depth", &modulated_filter_spec::sweep_depth),
          MakeField("lfo_phase", &modulated_filter_spec::lfo_phase), MakeField("mix", &modulated_filter_spec::mix),
          MakeField("cutoff", &modulated_filter_spec::cutoff), MakeField("q", &modulated_filter_spec::q)}},
        {"repeater", [] { return std::make_unique<stereo_repeater>(); }, SetRepeaterStereoDefaults, RepeaterFields()},
        {"reverser", [] { return std::make_unique<stereo_reverser>(); }, SetRepeaterStereoDefaults, RepeaterFields()},
        {"braker", [] { return std::make_unique<stereo_braker>(); }, SetBrakerStereoDefaults,
         {MakeField("brake_level", &braker_spec::brake_level), MakeField("play_probability", &braker_spec::play_probability),
          MakeField("hold_probability", &braker_spec::hold_probability), MakeField("cycle_rate", &braker_spec::cycle_rate)}},
        {"crusher", [] { return std::make_unique<stereo_bit_crusher>(); }, SetCrusherStereoDefaults,
         {MakeField("crush", &crusher_spec::crush), MakeField("intensity", &crusher_spec::intensity),
          MakeField("mix", &crusher_spec::mix), MakeField("offset", &crusher_spec::offset)}},
        {"tremolo", [] { return std::make_unique<stereo_tremolo>(); }, SetTremoloStereoDefaults,
         {MakeField("depth", &tremolo_spec::depth), MakeField("shape", &tremolo_spec::shape),
          MakeField("lfo_rate", &tremolo_spec::lfo_rate)}},
    };
    return types;
}

// A --set after checking: `field` points into the table of EffectTypes and is not owned here, and
// `value` is finite.
struct Setting {
    const Field* field;
    double value;
};

// One step of a unit script, taken once `at` frames have gone through.
struct ScriptStep {
    enum class Kind { kOn, kOff, kSelect, kMain } kind;
    // Counted in frames from the start of the file, not from the step before.
    int64_t at = 0;
    // Used by kSelect only, as `value` below is by kMain only.
    std::string name;
    float value = 0.0f;
};

// Raw texts sit beside their parsed forms because options may come in any order. A --set can
// precede the --effect that defines its field, so it is resolved once all arguments have been
// read.
struct Options {
    std::string input, output;
    // Stays null in a unit run.
    const EffectType* effect = nullptr;
    std::string unit; // "zarno", "fader", "vfx" or "nsfx" for a unit run
    std::string select;
    // Left unset, the unit keeps its own main value, which is not the same as giving 0.
    std::optional<float> main;
    std::vector<ScriptStep> script;
    std::string rawScript;
    // Kept in command line order and applied in that order, so the last --set of a field wins.
    std::vector<std::pair<std::string, std::string>> rawSettings;
    std::vector<Setting> settings;
    float tempo = 120.0f;
    std::optional<std::pair<int, int>> note;
    std::optional<uint32_t> seed;
};

// Accepts the text only if strtod uses it up entirely: "0.5" passes, "0.5x" stops at the x and
// fails. `value` may be overwritten even when the result is false.
bool ParseNumber(const std::string& text, double& value)
{
    // Without this test an empty text would pass as 0, since strtod would stop at once on the
    // terminating zero.
    if (text.empty())
        return false;
    // strtod sets errno on a range error but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // isfinite is needed because strtod reads "inf" and "nan" as valid numbers without setting
    // errno.
    return errno == 0 && end && *end == '\0' && std::isfinite(value);
}

// Both bounds are inclusive. The first character is checked by hand because strtoll would skip
// leading blanks and accept a plus sign. A lone "-" gets past that check but fails below, as no
// digits are read.
bool ParseInteger(const std::string& text, long long low, long long high, long long& value)
{
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-'))
        return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && end && *end == '\0' && value >= low && value <= high;
}

// Hands back the exit status so that a parser can report and leave in one return statement.
int UsageError(const std::string& why)
{
    std::fprintf(stderr, "fxrender: %s\n%s", why.c_str(), kUsage);
    return kUsageError;
}

std::string Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    // For "  on " the first kept index is 2 and the last 3, so the length is 3 - 2 + 1 = 2. The
    // last index must exist here, since a first one was found.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The unit script, its waits turned into frame times at 44100 Hz.
int ParseScript(Options& options)
{
    int64_t at = 0;
    size_t from = 0;
    const std::string& text = options.rawScript;
    // `from` passes the size after the last command, which ends the loop. With "on" the end is 2
    // and `from` becomes 3. With "on;" one more round sees an empty command and skips it.
    while (from <= text.size() && !text.empty()) {
        const size_t end = std::min(text.find(';', from), text.size());
        const std::string command = Trim(text.substr(from, end - from));
        from = end + 1;
        if (command.empty())
            continue;
        const size_t space = command.find(' ');
        const std::string verb = command.substr(0, space);
        // Everything after the first space stays in one piece, so entry names may contain spaces.
        const std::string argument = space == std::string::npos ? std::string() : Trim(command.substr(space + 1));
        ScriptStep step{ScriptStep::Kind::kOn, at, {}, 0.0f};
        if (verb == "wait") {
            long long ms = 0;
            if (!ParseInteger(argument, 0, 86400000, ms))
                return UsageError("wait needs milliseconds, not \"" + argument + "\"");
            // 44100 frames a second are 441 for every 10 ms. Multiplying first keeps the
            // precision, and the division rounds each wait down: 5 ms gives 2205 / 10 = 220
            // frames.
            at += ms * 441 / 10;
            continue;
        }
        if (verb == "on" && argument.empty()) {
            step.kind = ScriptStep::Kind::kOn;
        } else if (verb == "off" && argument.empty()) {
            step.kind = ScriptStep::Kind::kOff;
        } else if (verb == "select" && !argument.empty()) {
            step.kind = ScriptStep::Kind::kSelect;
            step.name = argument;
        } else if (verb == "main") {
            double main = 0;
            if (!ParseNumber(argument, main) || main < 0.0 || main > 1.0)
                return UsageError("main needs a value of 0..1, not \"" + argument + "\"");
            step.kind = ScriptStep::Kind::kMain;
            step.value = static_cast<float>(main);
        } else {
            return UsageError("unknown script command \"" + command + "\"");
        }
        options.script.push_back(step);
    }
    return 0;
}

// 0 when the command line is good, else the exit status.
int ParseOptions(int argc, char** argv, Options& options)
{
    std::vector<std::string> positional;
    std::string effectName;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument whatever it looks like, even one starting with '-', and moves
        // `i` on so that the loop does not see it again. False at the end of the command line.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "--unit") {
            if (!value(options.unit) || (options.unit != "zarno" && options.unit != "fader" &&
                                         options.unit != "vfx" && options.unit != "nsfx"))
                return UsageError("--unit needs zarno, fader, vfx or nsfx");
        } else if (arg == "--select") {
            if (!value(options.select) || options.select.empty())
                return UsageError("--select needs an entry name");
        } else if (arg == "--main") {
            double main = 0;
            if (!value(text) || !ParseNumber(text, main) || main < 0.0 || main > 1.0)
                return UsageError("--main needs a value of 0..1");
            options.main = static_cast<float>(main);
        } else if (arg == "--script") {
            if (!value(options.rawScript))
                return UsageError("--script needs commands");
        } else if (arg == "--effect") {
            if (!value(effectName))
                return UsageError("--effect needs a name");
        } else if (arg == "--set") {
            if (!value(text))
                return UsageError("--set needs field=value");
            // The first '=' divides name and value. "=5" is refused here, while "mix=" gets
            // through and fails later, when its empty value is parsed as a number.
            const size_t equals = text.find('=');
            if (equals == std::string::npos || equals == 0)
                return UsageError("--set needs field=value, not \"" + text + "\"");
            options.rawSettings.emplace_back(text.substr(0, equals), text.substr(equals + 1));
        } else if (arg == "--tempo") {
            double bpm = 0;
            if (!value(text) || !ParseNumber(text, bpm) || bpm < 1.0 || bpm > 999.0)
                return UsageError("--tempo needs a BPM of 1..999");
            options.tempo = static_cast<float>(bpm);
        } else if (arg == "--note") {
            // A missing value is treated like a missing slash, so both give the same message. In
            // "1/2/3" the second part is "2/3", which ParseInteger refuses.
            const size_t slash = value(text) ? text.find('/') : std::string::npos;
            long long n = 0, d = 0;
            if (slash == std::string::npos || !ParseInteger(text.substr(0, slash), 1, 1024, n) ||
                !ParseInteger(text.substr(slash + 1), 1, 1024, d))
                return UsageError("--note needs N/D with N and D in 1..1024");
            options.note = std::make_pair(static_cast<int>(n), static_cast<int>(d));
        } else if (arg == "--seed") {
            long long seed = 0;
            if (!value(text) || !ParseInteger(text, 0, 4294967295LL, seed))
                return UsageError("--seed needs a number of 0..4294967295");
            options.seed = static_cast<uint32_t>(seed);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return UsageError("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2)
        return UsageError("give one input and one output file");
    options.input = positional[0];
    options.output = positional[1];
    // Unit runs leave through this branch, so nothing below applies to them. Entry names cannot be
    // checked yet, because the list exists only once UnitRenderer has installed its map.
    if (!options.unit.empty()) {
        if (!effectName.empty() || !options.rawSettings.empty() || options.note || options.seed)
            return UsageError("--unit runs a unit's own effects: no --effect, --set, --note or --seed");
        return ParseScript(options);
    }
    if (!options.select.empty() || options.main || !options.rawScript.empty())
        return UsageError("--select, --main and --script need --unit");
    if (effectName.empty())
        return UsageError("--effect or --unit is required");
    for (const EffectType& type : EffectTypes())
        if (effectName == type.name)
            options.effect = &type;
    if (!options.effect) {
        std::string names;
        for (const EffectType& type : EffectTypes())
            names += std::string(names.empty() ? "" : ", ") + type.name;
        return UsageError("unknown effect \"" + effectName + "\" (" + names + ")");
    }
    // Turns each name into a pointer to the chosen effect's field. An unknown name lists the
    // possible ones, so the user can find them without documentation.
    for (const auto& [name, text] : options.rawSettings) {
        const Field* field = nullptr;
        for (const Field& f : options.effect->fields)
            if (name == f.name)
                field = &f;
        if (!field) {
            std::string names;
            for (const Field& f : options.effect->fields)
                names += std::string(names.empty() ? "" : ", ") + f.name;
            return UsageError(std::string(options.effect->name) + " has no field \"" + name + "\" (" + names + ")");
        }
        double number = 0;
        if (!ParseNumber(text, number))
            return UsageError("the value of " + name + " is not a number: \"" + text + "\"");
        options.settings.push_back({field, number});
    }
    return 0;
}

// The order matters: trig tables and sample rate come first, then the defaults, then the user's
// fields on top of them. Seed, tempo and note follow once the effect has its settings.
std::unique_ptr<processor> BuildEffect(const Options& options, uint32_t rate)
{
    // Filters, oscillators and default settings records take the stream's rate.
    BuildTrigTables(rate);
    std::unique_ptr<processor> effect = options.effect->make();
    stereo_processor_spec spec;
    // Must be set before the defaults are filled in, as they depend on the rate.
    spec.sample_rate = rate;
    options.effect->defaults(&spec);
    for (const Setting& setting : options.settings) {
        setting.field->set(*spec.left, setting.value);
        setting.field->set(*spec.right, setting.value);
    }
    effect->SetSpec(&spec);
    if (options.seed)
        if (auto* seeded = dynamic_cast<SeedableEffect*>(effect.get()))
            seeded->SeedRandom(*options.seed);
    effect->SetTempo(options.tempo);
    if (options.note)
        if (auto* timed = dynamic_cast<UsesNoteDuration*>(effect.get()))
            timed->SetNoteDuration(options.note->first, options.note->second);
    effect->Retrigger(true);
    return effect;
}

// What runs over the audio: one effect alone, or an effect unit with its
// list and script.
class Renderer {
public:
    // main owns the renderer through a pointer to this base class, so destroying it needs a
    // virtual destructor.
    virtual ~Renderer() = default;
    // `frames` stereo frames in place; `first` is the first one's index.
    virtual void Process(float* stereo, int frames, int64_t first) = 0;
};

class EffectRenderer : public Renderer {
public:
    explicit EffectRenderer(std::unique_ptr<processor> effect) : m_effect(std::move(effect)) {}
    // ProcessFloats counts single samples rather than frames, so 32 frames are passed as 64. The
    // position is not needed, as nothing here is timed by a script.
    void Process(float* stereo, int frames, int64_t) override { m_effect->ProcessFloats(stereo, 2 * frames); }

private:
    std::unique_ptr<processor> m_effect;
};

// Construct it, ask NamesKnown, and only then call Process. The constructor cannot return a
// failure, so it notes an unknown --select in m_known for NamesKnown to report.
class UnitRenderer : public Renderer {
public:
    // The map goes in before the selection, which searches its list. With script steps the
    // constructor leaves the mute state alone and an "on" step has to lift it. A script made of
    // waits alone holds no steps, so the unit is switched on here.
    explicit UnitRenderer(const Options& options) : m_unit(0, 0), m_script(options.script)
    {
        if (options.unit == "zarno")
            m_unit.InstallMap(std::make_unique<CZarnoEffectMap>());
        else if (options.unit == "vfx")
            m_unit.InstallMap(std::make_unique<CVFXEffectMap>(), 1);
        else if (options.unit == "nsfx")
            m_unit.InstallMap(std::make_unique<CNSFXEffectMap>(), 2);
        else
            m_unit.InstallMap(std::make_unique<CFaderEffectMap>());
        m_unit.tempo = options.tempo;
        m_unit.OnTempoChanged();
        if (!options.select.empty())
            m_known = Select(options.select);
        if (options.main)
            m_unit.SetMainValue(*options.main);
        if (m_script.empty())
            m_unit.SetMute(false);
    }
    // False when an entry named by --select or the script is not in the
    // list (the names are printed).
    bool NamesKnown()
    {
        // All script names are looked up before any audio runs, so a misspelt one late in the
        // script stops the program at once and not halfway through the output.
        for (const ScriptStep& step : m_script)
            if (step.kind == ScriptStep::Kind::kSelect && !HasEntry(step.name))
                m_known = false;
        if (!m_known) {
            std::string names;
            for (int32_t i = 0; i < m_unit.EffectCount(); ++i)
                names += (names.empty() ? "" : ", ") + WideToUtf8(m_unit.EffectName(i));
            std::fprintf(stderr, "fxrender: the list has %s\n", names.c_str());
        }
        return m_known;
    }
    void Process(float* stereo, int frames, int64_t first) override
    {
        // A loop, because several steps can share one time; they run in script order. A step
        // inside a piece waits for the next one: with calls at frames 0, 32 and 64, a step at 40
        // runs just before 64.
        while (m_next < m_script.size() && m_script[m_next].at <= first)
            Run(m_script[m_next++]);
        m_unit.Process(stereo, frames);
    }

private:
    // Looks without changing the selection, which lets NamesKnown test later script entries and
    // leave the starting one in place. The comparison is exact, so case counts.
    bool HasEntry(const std::string& name) const
    {
        for (int32_t i = 0; i < m_unit.EffectCount(); ++i)
            if (m_unit.EffectName(i) == Utf8ToWide(name))
                return true;
        return false;
    }
    bool Select(const std::string& name) { return m_unit.SelectEffectByName(Utf8ToWide(name)); }
    void Run(const ScriptStep& step)
    {
        switch (step.kind) {
        case ScriptStep::Kind::kOn:
            m_unit.SetMute(false);
            break;
        case ScriptStep::Kind::kOff:
            m_unit.SetMute(true);
            break;
        case ScriptStep::Kind::kSelect:
            // The result can be ignored, as NamesKnown has already found this name in the list.
            Select(step.name);
            break;
        case ScriptStep::Kind::kMain:
            m_unit.SetMainValue(step.value);
            break;
        }
    }

    CFXProcessor m_unit;
    std::vector<ScriptStep> m_script;
    // Index of the next step to run. It never goes back, so one renderer serves one pass over a
    // file.
    size_t m_next = 0;
    bool m_known = true;
};

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (const int status = ParseOptions(argc, argv, options))
        return status;

    const std::u16string path = PathFromBytes(options.input);
    CSongInfo* song = CreateSongInfoForPath(0, path.c_str(), false);
    if (song == nullptr) {
        std::fprintf(stderr, "fxrender: %s: not a supported file\n", options.input.c_str());
        return kRunError;
    }
    // From here on each way out of main has to call Release.
    song->AddRef();
    song->ReadSongInfo();
    // An MP3 gets its information in steps, through repeated Run calls. The limit keeps a file
    // that never becomes ready from looping forever; the check below then turns it away.
    if (song->GetFileKind() == CSongInfo::kFileKindMp3) {
        for (int step = 0; step < 1000000 && !song->IsInformationReady(); ++step)
            song->Run();
    }
    const double rateValue = song->GetSampleRate();
    // The comparisons are written in negated form so that a NaN rate or length, for which every
    // comparison is false, is rejected too.
    if (!song->IsInformationReady() || !(rateValue >= 1.0 && rateValue <= 768000.0) || song->IsUnsupported() ||
        !(song->GetLengthSamples() >= 1.0)) {
        std::fprintf(stderr, "fxrender: %s: the file holds no audio\n", options.input.c_str());
        song->Release();
        return kRunError;
    }
    // Drops any fraction, and the effect and the WAV header both use this whole number.
    const uint32_t rate = static_cast<uint32_t>(rateValue);
    std::unique_ptr<Renderer> renderer;
    if (options.unit.empty()) {
        renderer = std::make_unique<EffectRenderer>(BuildEffect(options, rate));
    } else {
        if (rate != 44100) {
            std::fprintf(stderr, "fxrender: %s: an effect unit runs at 44100 Hz, the file at %u Hz\n",
                         options.input.c_str(), rate);
            song->Release();
            return kRunError;
        }
        // BuildEffect does this for a single effect; the unit path does not go through it and
        // needs its own call before the unit is built.
        BuildTrigTables(rate);
        auto unit = std::make_unique<UnitRenderer>(options);
        if (!unit->NamesKnown()) {
            song->Release();
            return kUsageError;
        }
        renderer = std::move(unit);
    }

    int status = 0;
    {
        // This inner scope makes the cache and the reader disappear before the song they use is
        // released.
        CBufferParameters parameters = CBufferParameters::ForSampleSlot();
        VAdariroDodAzadoz cache(&parameters);
        cache.SetFilterBypassForTesting(true);
        cache.SetSong(song);
        std::unique_ptr<CBufferReader> reader(song->CreateBufferReader(&cache, false));
        if (reader == nullptr) {
            std::fprintf(stderr, "fxrender: %s: the format has no reader\n", options.input.c_str());
            status = kRunError;
        } else {
            const int64_t frames = static_cast<int64_t>(song->GetLengthSamples());
            const int32_t blockFrames = cache.GetFramesPerBlock();
            const int32_t blocks = cache.GetLastBlock() + 1;
            std::vector<float> stereo(static_cast<size_t>(blockFrames) * 2, 0.0f);
            CFloatWaveWriter writer;
            // The output is opened only after the input, the names and the reader have proved
            // usable, so those failures never touch an existing file.
            bool written = writer.Open(options.output, 2, rate);
            int32_t partial = 0;
            for (int32_t index = 0; written && index < blocks; ++index) {
                const int64_t first = static_cast<int64_t>(index) * blockFrames;
                // Frames of this block that belong to the song. With 100 frames and blocks of 64
                // the counts are 64 and 36; a further block would give a negative number, clamped
                // to 0, which ends the loop.
                const int64_t count = std::clamp<int64_t>(frames - first, 0, blockFrames);
                if (count == 0)
                    break;
                CDecodedBlock* block = cache.RingBlock(index);
                if (!reader->FillBlock(block, index)) {
                    ++partial;
                    // A block that cannot be decoded becomes silence instead of being skipped.
                    // Later audio and script steps keep their places, and the effect's tail can
                    // still sound.
                    std::fill(stereo.begin(), stereo.end(), 0.0f);
                } else {
                    if (block->IsPartial())
                        ++partial;
                    const bool isStereo = song->IsStereo();
                    // Copies the whole block even when fewer frames count; the code below
                    // processes and writes only the first `count`.
                    for (int32_t f = 0; f < blockFrames; ++f) {
                        const float l = block->left[static_cast<size_t>(f)];
                        stereo[2 * static_cast<size_t>(f)] = l;
                        stereo[2 * static_cast<size_t>(f) + 1] = isStereo ? block->right[static_cast<size_t>(f)] : l;
                    }
                }
                // Cuts the block into pieces of at most 32 frames: 100 frames would go through as
                // 32, 32, 32 and 4. The position passed on is counted from the start of the file.
                for (int64_t at = 0; at < count; at += kBlockFrames) {
                    const int n = static_cast<int>(std::min<int64_t>(kBlockFrames, count - at));
                    renderer->Process(&stereo[2 * static_cast<size_t>(at)], n, first + at);
                }
                written = writer.Write(stereo.data(), static_cast<size_t>(count));
            }
            // Short blocks bring only a warning; the exit status stays 0 and the file is kept.
            if (partial > 0)
                std::fprintf(stderr, "fxrender: %d block(s) came up short\n", partial);
            // Close is tried only if all writes succeeded, and its own failure counts as well. The
            // error text is fetched before Abandon gives up the output.
            if (!written || !writer.Close()) {
                std::fprintf(stderr, "fxrender: cannot write %s: %s\n", options.output.c_str(), writer.Error().c_str());
                writer.Abandon();
                status = kRunError;
            }
        }
        // The reader was created on the cache and the song, so it goes first. Then the cache lets
        // go of the song, and last main drops its own reference.
        reader.reset();
        cache.SetSong(nullptr);
    }
    song->Release();
    return status;
}
