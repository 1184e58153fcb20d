/*
 * Builds log file paths in the main library folder and appends to or empties the files there.
 * AppendToLogFile and ClearLogFile both go through LogFilePath; its empty result, for an
 * unsuitable name or a missing library root, makes them return without writing.
 */
#include "core/LogFiles.h"

#include "core/LibraryRootFolder.h"
#include "core/TextConversion.h"
#include "platform/FileStatus.h"

namespace {

bool IsPlainFileName(const std::u16string& name)
{
    // A name holding "/" or equal to ".." could lead out of the library folder, and a NUL would
    // cut the path short in C calls.
    return !name.empty() && name != u"." && name != u".." && name.find(u'/') == std::u16string::npos &&
           name.find(u'\0') == std::u16string::npos;
}

// Logs keep every line: an unpaired surrogate becomes U+FFFD instead of
// making the whole conversion fail.
std::string ToUtf8Lossless(const std::u16string& text)
{
    std::u16string clean = text;
    for (size_t i = 0; i < clean.size(); ++i) {
        const char16_t c = clean[i];
        // A proper pair is stepped over whole. In D83D D83D DE00 the first unit is replaced and
        // the other two are kept as a pair.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < clean.size() && clean[i + 1] >= 0xDC00 && clean[i + 1] <= 0xDFFF)
            ++i;
        else if (c >= 0xD800 && c <= 0xDFFF)
            clean[i] = 0xFFFD;
    }
    return WideToUtf8(clean);
}

} // namespace

std::u16string LogFilePath(const std::u16string& fileName)
{
    if (!IsPlainFileName(fileName))
        return std::u16string();
    std::u16string root;
    if (!PrepareLibraryRootFolderPath(root))
        return std::u16string();
    return root + u"/" + fileName;
}

void AppendToLogFile(const std::u16string& text, const std::u16string& fileName, bool addNewline)
{
    const std::u16string path = LogFilePath(fileName);
    if (path.empty())
        return;
    // Text-mode line ends: a lone line feed becomes CR LF, an existing
    // CR LF stays as it is.
    std::string line;
    const std::string utf8 = ToUtf8Lossless(text);
    line.reserve(utf8.size() + 2);
    for (size_t i = 0; i < utf8.size(); ++i) {
        // "a\nb" with addNewline is written as "a\r\nb\r\n". Testing single bytes works because
        // UTF-8 never uses the line feed byte inside a longer sequence.
        if (utf8[i] == '\n' && (i == 0 || utf8[i - 1] != '\r'))
            line += '\r';
        line += utf8[i];
    }
    if (addNewline)
        line += "\r\n";
    if (line.empty())
        return;
    platform::AppendToFile(WideToUtf8(path), line);
}

void ClearLogFile(const std::u16string& fileName)
{
    const std::u16string path = LogFilePath(fileName);
    if (path.empty())
        return;
    platform::EmptyFile(WideToUtf8(path));
}
