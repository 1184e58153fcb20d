/*
 * Turns play-history sessions into text, CSV or M3U files, one file per session. ExportSession
 * takes a hold on the session's entries; when they are in memory it renders the bytes and writes a
 * new file, otherwise it parks the session in m_pending and listens for the load messages of the
 * journal. OnMessage runs the same export again once the entries have arrived, or drops the parked
 * sessions when loading ends without them. Each parked session carries one reference and one entry
 * hold, both given back when it leaves the list; m_pendingLock guards that list.
 */
#include "library/SongReviewExporter.h"

#include "core/LibraryRootFolder.h"
#include "core/StatusBarManager.h"
#include "core/TextConversion.h"
#include "library/SongReview.h"
#include "library/SongReviewManager.h"
#include "platform/NewFile.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace {

// A column that MapColumn sends to none, such as the artist, gives an empty text, so the session's
// row keeps its blank cells and stays in line with the header.
std::u16string SessionText(CSongReviewSession* session, ColumnId column)
{
    const ColumnId mapped = CSongReviewSession::MapColumn(column);
    const char16_t* text = mapped == kColumnNone ? nullptr : session->GetText(mapped);
    return text ? std::u16string(text) : std::u16string();
}

std::u16string EntryText(CSongReviewEntry* entry, ColumnId column)
{
    return entry->GetDisplayText(CSongReviewEntry::MapColumn(column));
}

std::u16string HeaderText(ColumnId column)
{
    const char16_t* name = GetColumnDisplayName(column);
    return name ? std::u16string(name) : std::u16string();
}

// The text in UTF-8, then one pad byte per UTF-16 unit short of `width`.
void WritePadded(std::string& out, const std::u16string& text, size_t width, char pad)
{
    out += WideToUtf8(text);
    // Tested before the subtraction because both sizes are unsigned: 3 - 5 would wrap to a huge
    // count.
    if (width > text.size())
        out.append(width - text.size(), pad);
}

// Quotes the field whatever it holds, so commas and line breaks in a text stay within their cell.
// A quote in the text is doubled: say "hi" comes out as "say ""hi""". Going byte by byte works
// because the byte of a quote never occurs inside a multi-byte UTF-8 character.
std::string CsvField(const std::u16string& text)
{
    std::string field = "\"";
    for (char c : WideToUtf8(text)) {
        if (c == '"')
            field += '"';
        field += c;
    }
    return field + '"';
}

// A playlist line holds no line break and no NUL: another player reads each
// line as one item.
std::string M3uText(const std::u16string& text)
{
    std::u16string clean = text;
    for (char16_t& c : clean) {
        if (c == u'\r' || c == u'\n' || c == 0)
            c = u' ';
    }
    return WideToUtf8(clean);
}

} // namespace

CSongReviewExporter::CSongReviewExporter(CSongReviewManager& history) : m_history(history) {}

// Unregisters first, then gives back what OnMessage would have given back for sessions still
// waiting: the entry hold before the reference, since Release may destroy the session.
CSongReviewExporter::~CSongReviewExporter()
{
    SetRegistered(false);
    std::lock_guard<CLock> guard(m_pendingLock);
    for (CSongReviewSession* session : m_pending) {
        session->ReleaseEntries();
        session->Release();
    }
}

// Does nothing when the state is already right, so ExportSession can call it for each parked
// session without registering twice.
void CSongReviewExporter::SetRegistered(bool registered)
{
    if (registered == m_registered)
        return;
    m_registered = registered;
    for (int32_t id : {kReviewSessionLoadUpdate, kReviewSessionLoadingComplete}) {
        if (registered)
            RegisterMessageReceiver(id, this);
        else
            UnregisterMessageReceiver(id, this);
    }
}

std::vector<ColumnId> CSongReviewExporter::Columns()
{
    std::vector<ColumnId> columns;
    for (const EntryDataColumnPtr& column : m_history.GetColumns()) {
        if (column && column->id != kColumnPeriodName)
            columns.push_back(column->id);
    }
    return columns;
}

// The list is changed under m_pendingLock, but exporting and releasing wait until the lock is
// free, as ExportSession takes it too when it parks a session. The pointer in the message is only
// compared with m_pending, so an update for a session that is not parked exports nothing.
bool CSongReviewExporter::OnMessage(int32_t id, void* data, void*)
{
    std::vector<CSongReviewSession*> dropped;
    CSongReviewSession* ready = nullptr;
    {
        std::lock_guard<CLock> guard(m_pendingLock);
        if (id == kReviewSessionLoadUpdate) {
            auto it = std::find(m_pending.begin(), m_pending.end(), static_cast<CSongReviewSession*>(data));
            if (it != m_pending.end()) {
                ready = *it;
                m_pending.erase(it);
            }
        } else if (id == kReviewSessionLoadingComplete) {
            // Loading is over, so the sessions still waiting are let go without a file.
            dropped.swap(m_pending);
        }
        if (m_pending.empty())
            SetRegistered(false);
    }
    if (ready) {
        ExportSession(ready);
        ready->ReleaseEntries();
        ready->Release();
    }
    for (CSongReviewSession* session : dropped) {
        session->ReleaseEntries();
        session->Release();
    }
    return true;
}

void CSongReviewExporter::ExportSessionList(const std::vector<CSongReviewSession*>& sessions)
{
    std::lock_guard<CLock> guard(m_history.GetHostLock());
    for (CSongReviewSession* session : sessions)
        ExportSession(session);
}

std::u16string CSongReviewExporter::ExportSession(CSongReviewSession* session)
{
    if (!session)
        return std::u16string();
    // The first holder makes the host open the session's file, so this call can also start the
    // reading that a parked session waits for. When the session is parked the hold is kept, and
    // OnMessage or the destructor gives it back.
    session->AcquireEntries();
    if (!session->IsLoaded()) {
        // Written when its entries have been read.
        std::lock_guard<CLock> guard(m_pendingLock);
        SetRegistered(true);
        session->AddRef();
        m_pending.push_back(session);
        return std::u16string();
    }
    std::u16string path;
    if (m_format != kPlaylistService)
        path = WriteFile(session, Render(session));
    session->ReleaseEntries();
    if (!path.empty())
        ShowStatusBarMessage(u"Session Exported To: " + path);
    return path;
}

std::u16string CSongReviewExporter::ExportFolder()
{
    std::u16string root;
    if (!PrepareLibraryRootFolderPath(root))
        return std::u16string();
    const std::u16string folder = root + u"/History Export";
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(WideToUtf8(folder)), error);
    return folder;
}

std::u16string CSongReviewExporter::WriteFile(CSongReviewSession* session, const std::string& bytes)
{
    std::u16string base;
    if (!session->GetFileSafeName(base))
        return std::u16string();
    const std::u16string folder = ExportFolder();
    if (folder.empty())
        return std::u16string();
    const char16_t* extension = m_format == kCsv ? u".csv" : m_format == kM3u ? u".m3u" : u".txt";
    // Tries the plain name first, then numbered ones: with "Set.txt" and "Set 1.txt" present the
    // file becomes "Set 2.txt". WriteNewFile itself reports a taken name, so no separate test for
    // existence is made; a failure of another kind ends the search at once.
    for (int i = 0; i < 100000; ++i) {
        std::u16string path = folder + u"/" + base;
        if (i > 0)
            path += u" " + Utf8ToWide(std::to_string(i));
        path += extension;
        switch (platform::WriteNewFile(WideToUtf8(path), bytes)) {
        case platform::NewFileResult::kWritten:
            return path;
        case platform::NewFileResult::kExists:
            continue; // never over an earlier export
        case platform::NewFileResult::kFailed:
            return std::u16string();
        }
    }
    return std::u16string();
}

std::string CSongReviewExporter::Render(CSongReviewSession* session)
{
    switch (m_format) {
    case kCsv:
        return RenderCsv(session);
    case kM3u:
        return RenderM3u(session);
    default:
        return RenderText(session);
    }
}

namespace {

// The session's entries that are written: with only-played, an entry marked
// not played is left out (one without a mark is written). Each is held.
std::vector<CSongReviewEntry*> WrittenEntries(CSongReviewSession* session, bool onlyPlayed)
{
    std::vector<CSongReviewEntry*> written;
    for (CSongReviewEntry* entry : session->CopyEntries()) {
        const void* mark = entry->GetValue(kColumnPlayedMark);
        // CopyEntries handed over a reference for a skipped entry too. It is released here because
        // ReleaseAll will see only the entries that are returned.
        if (onlyPlayed && mark && *static_cast<const uint8_t*>(mark) == 0) {
            entry->Release();
            continue;
        }
        written.push_back(entry);
    }
    return written;
}

void ReleaseAll(std::vector<CSongReviewEntry*>& entries)
{
    for (CSongReviewEntry* entry : entries)
        entry->Release();
    entries.clear();
}

} // namespace

// Two passes over the same held entries: the first finds each column's width, the second prints. A
// column is as wide as its longest header, session or entry text plus 5, so a longest text of 12
// units gives a width of 17.
std::string CSongReviewExporter::RenderText(CSongReviewSession* session)
{
    const std::vector<ColumnId> columns = Columns();
    std::vector<CSongReviewEntry*> entries = WrittenEntries(session, m_history.IsOnlyPlayed());
    std::vector<size_t> widths;
    for (ColumnId column : columns) {
        size_t longest = std::max(HeaderText(column).size(), SessionText(session, column).size());
        for (CSongReviewEntry* entry : entries) {
            // The stored text counts as well as the displayed one, so a column can be wider than
            // what is printed needs, as with a tempo of 0 that displays as nothing.
            const char16_t* raw = entry->GetText(CSongReviewEntry::MapColumn(column));
            longest = std::max({longest, raw ? std::u16string(raw).size() : size_t(0),
                                EntryText(entry, column).size()});
        }
        widths.push_back(longest + 5);
    }
    std::string out = "\xEF\xBB\xBF";
    auto line = [&](auto textOf, char pad) {
        for (size_t i = 0; i < columns.size(); ++i)
            WritePadded(out, textOf(columns[i]), widths[i], pad);
        out += "\r\n";
    };
    auto rule = [&] { line([](ColumnId) { return std::u16string(); }, '-'); };
    line(HeaderText, ' ');
    rule();
    line([session](ColumnId column) { return SessionText(session, column); }, ' ');
    rule();
    for (CSongReviewEntry* entry : entries)
        line([entry](ColumnId column) { return EntryText(entry, column); }, ' ');
    ReleaseAll(entries);
    return out;
}

std::string CSongReviewExporter::RenderCsv(CSongReviewSession* session)
{
    const std::vector<ColumnId> columns = Columns();
    std::vector<CSongReviewEntry*> entries = WrittenEntries(session, m_history.IsOnlyPlayed());
    std::string out;
    auto line = [&](auto textOf) {
        for (size_t i = 0; i < columns.size(); ++i) {
            if (i > 0)
                out += ',';
            out += CsvField(textOf(columns[i]));
        }
        out += '\n';
    };
    line(HeaderText);
    line([session](ColumnId column) { return SessionText(session, column); });
    for (CSongReviewEntry* entry : entries)
        line([entry](ColumnId column) { return EntryText(entry, column); });
    ReleaseAll(entries);
    return out;
}

std::string CSongReviewExporter::RenderM3u(CSongReviewSession* session)
{
    std::vector<CSongReviewEntry*> entries = WrittenEntries(session, m_history.IsOnlyPlayed());
    std::string out = "#EXTM3U\n";
    for (CSongReviewEntry* entry : entries) {
        const char16_t* path = entry->GetText(kColumnPath);
        // A playlist item needs a file to point to, so an entry without a path is left out
        // entirely.
        if (!path || !*path)
            continue;
        const char16_t* title = entry->GetText(kColumnTitle);
        const void* start = entry->GetValue(kColumnStartPlayTime);
        const void* end = entry->GetValue(kColumnEndPlayTime);
        // The info line needs a title and both times; without them the path still goes out alone.
        // A track from 1000 to 1240 gives "#EXTINF:240,", and the artist stands before the title
        // only when there is one.
        if (title && *title && start && end) {
            int64_t from = 0, to = 0;
            std::memcpy(&from, start, sizeof from);
            std::memcpy(&to, end, sizeof to);
            out += "#EXTINF:" + std::to_string(static_cast<int32_t>(to - from)) + ",";
            const char16_t* artist = entry->GetText(kColumnArtist);
            if (artist && *artist)
                out += M3uText(artist) + " - ";
            out += M3uText(title) + "\n";
        }
        out += M3uText(path) + "\n";
    }
    ReleaseAll(entries);
    return out;
}
