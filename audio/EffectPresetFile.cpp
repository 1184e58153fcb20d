/*
 * Saves the effect units' user presets as text and loads them again. Reading parses the file into
 * a copy of the shared arrays and puts the copy in place only when all records are good; writing
 * formats the whole text before it touches the file. Numbers go through the classic locale on both
 * sides, so a file reads back whatever the user's locale. InstallEffectPresetFile offers both
 * directions to the units through the shared links.
 */
#include "audio/EffectPresetFile.h"

#include "audio/EffectMap.h"
#include "audio/FXProcessor.h"
#include "core/LibraryRootFolder.h"
#include "core/TextConversion.h"
#include "platform/FileReplacement.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>

namespace {

// A presets file is a few hundred bytes; anything beyond this is not one.
constexpr std::streamsize kMaxFileBytes = 64 * 1024;
// USER1..USER3 and above: names no record may carry.
constexpr int32_t kFirstUserType = 15;

// Treats each byte as one character, which is enough for the ASCII type names. The unsigned char
// cast matters because toupper is undefined for negative values.
std::u16string Upper(const std::string& token)
{
    std::u16string name;
    for (char c : token)
        name.push_back(static_cast<char16_t>(std::toupper(static_cast<unsigned char>(c))));
    return name;
}

// A float token read in the "C" form; the whole token must be the number.
bool ParseValue(const std::string& token, float& value)
{
    std::istringstream in(token);
    in.imbue(std::locale::classic());
    double parsed = 0.0;
    in >> parsed;
    // Tested before the clamp, since a NaN would pass through std::clamp.
    if (in.fail() || !std::isfinite(parsed))
        return false;
    in >> std::ws;
    // Text left after the number rejects the token: "0.5x" stops at the x, so the end is not
    // reached.
    if (!in.eof())
        return false;
    value = static_cast<float>(std::clamp(parsed, 0.0, 1.0));
    return true;
}

std::string PrintValue(float value)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    // Six digits mean that 0.12345678 is written as 0.123457, so a value can come back slightly
    // changed.
    out.precision(6); // the "%g" form
    out << static_cast<double>(value);
    return out.str();
}

} // namespace

bool ParseUserPresets(const std::string& text, EffectPresetArrays& out)
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    EffectPresetArrays read = out;
    for (int i = 0; i < EffectPresetArrays::kEntries; ++i) {
        std::string name, flag, param2, param3;
        if (!(in >> name >> flag >> param2 >> param3))
            return false;
        const int32_t type = CEffectMap::TypeFromName(Upper(name));
        // One test covers both refusals: an unknown name comes back as 18, and USER1 to USER3 as
        // 15 to 17.
        if (type < 0 || type >= kFirstUserType)
            return false;
        if (flag != "0" && flag != "1")
            return false;
        if (!ParseValue(param2, read.param2[i]) || !ParseValue(param3, read.param3[i]))
            return false;
        read.type[i] = type;
        read.flag[i] = flag == "1";
    }
    out = read;
    return true;
}

std::string FormatUserPresets(const CFXProcessor& unit, const EffectPresetArrays& presets)
{
    std::string text;
    for (int i = 0; i < EffectPresetArrays::kEntries; ++i) {
        int32_t type = kEffectTypeNone;
        if (const CEffect* effect = unit.Effect(i))
            type = effect->GetEffectType();
        else if (unit.Map() && i < unit.EffectCount())
            type = unit.Map()->EntryType(i); // an entry not built yet
        // One entry without a savable type empties the whole text, because the reader accepts
        // nothing short of a full set.
        if (type < 0 || type >= kFirstUserType)
            return {};
        text += WideToUtf8(CEffectMap::TypeName(type));
        text += presets.flag[i] ? " 1 " : " 0 ";
        text += PrintValue(presets.param2[i]);
        text += ' ';
        text += PrintValue(presets.param3[i]);
        text += '\n';
    }
    return text;
}

std::u16string UserPresetsPath()
{
    std::u16string root;
    if (!PrepareLibraryRootFolderPath(root) || root.empty())
        return {};
    if (root.back() != u'/')
        root += u'/';
    return root + u"Audio Effects/user_presets.txt";
}

bool ReadUserPresets(CFXProcessor&)
{
    const std::u16string path = UserPresetsPath();
    if (path.empty())
        return false;
    std::ifstream file(WideToUtf8(path), std::ios::binary);
    if (!file)
        return false;
    std::string text(static_cast<size_t>(kMaxFileBytes), '\0');
    file.read(&text[0], kMaxFileBytes);
    // A file shorter than the buffer sets the stream's fail bit, which is expected here; gcount
    // tells how many bytes arrived.
    text.resize(static_cast<size_t>(file.gcount()));
    return ParseUserPresets(text, GetEffectPresetArrays());
}

bool WriteUserPresets(CFXProcessor& unit)
{
    if (unit.HardwareMode() == 2)
        return false;
    const std::u16string path = UserPresetsPath();
    if (path.empty())
        return false;
    const std::string target = WideToUtf8(path);
    const std::string text = FormatUserPresets(unit, GetEffectPresetArrays());
    // Stopping on an empty text keeps the existing file from being replaced by nothing.
    if (text.empty())
        return false;
    std::error_code ignored;
    // The error can be ignored because a missing folder makes the replacement below fail, and the
    // failure is reported there.
    std::filesystem::create_directories(std::filesystem::path(target).parent_path(), ignored);
    std::string error;
    if (!platform::ReplaceFileContents(target, text, &error)) {
        std::fprintf(stderr, "effects: the user presets could not be saved; %s keeps the old ones (%s)\n",
                     target.c_str(), error.c_str());
        return false;
    }
    return true;
}

void InstallEffectPresetFile()
{
    EffectPresetFileLinks& links = GetEffectPresetFileLinks();
    links.read = ReadUserPresets;
    // The lambda drops the result, so a caller using the link does not learn whether the file was
    // written.
    links.write = [](CFXProcessor& unit) { WriteUserPresets(unit); };
}
