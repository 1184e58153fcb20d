/*
 * Builds the XML request documents that carry play history to the online service, one for a batch
 * of sessions and one for a live session. Both builders start from the same root, add a session
 * element whose attributes come from a fixed column list, and hang entry elements under it. Column
 * values pass through one conversion per record kind, which turns them into UTF-8 text or reports
 * that the attribute is to be left out. The batch form fills in some missing session values and
 * skips the entries of unchanged sessions; the live form adds just the entries not yet marked as
 * sent, and marks them.
 */
#include "library/SpinsRequest.h"

#include "core/ShellUtilities.h"
#include "core/TextConversion.h"
#include "library/SongReview.h"
#include "library/songs/ColumnVocabulary.h"
#include "platform/TimeZone.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstring>

namespace {

// The columns of a "session" and of an "entry", in attribute order.
constexpr ColumnId kSessionColumns[] = {41, 43, 44, 45, 47, 1, 54, 55, 56, 57, 58, 59, 63};
constexpr ColumnId kEntryColumns[] = {1,  4,  5,  6,  7,  8,  9,  10, 12, 13, 14, 16, 19, 20, 21,
                                      22, 23, 24, 25, 26, 28, 29, 30, 31, 32, 51, 52, 53, 50};

// Values of these types are read as eight bytes by Low32, so a type added here must be stored that
// wide.
bool IsTimeType(ColumnValueType type)
{
    return type == kValueDateTime || type == kValueDate || type == kValueTimeOfDay || type == kValueDuration;
}

// Null gives an empty string. The text is passed on as a pointer, so it ends at its first zero
// character.
std::string Utf8Value(const char16_t* text)
{
    return text ? WideToUtf8(StripRequestControlCharacters(text)) : std::string();
}

// Keeps the low 32 bits of an eight-byte value, read as signed: 4294967297 (2^32 + 1) gives 1. The
// copy avoids any demand on the pointer's alignment.
int32_t Low32(const void* value)
{
    int64_t wide = 0;
    std::memcpy(&wide, value, sizeof wide);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(wide)));
}

// The attribute value of a session column; false when it has none.
bool SessionValue(CSongReviewSession& session, ColumnId column, std::string& out)
{
    const void* value = session.GetValue(column);
    if (!value)
        return false;
    const ColumnValueType type = GetColumnValueType(column);
    if (IsTimeType(type)) {
        out = std::to_string(Low32(value));
        return true;
    }
    const char16_t* text = session.GetText(column);
    if (!text)
        return false;
    out = Utf8Value(text);
    return true;
}

// A false flag and a zero integer still count as values and are written.
bool EntryValue(CSongReviewEntry& entry, ColumnId column, std::string& out)
{
    const void* value = entry.GetValue(column);
    if (!value)
        return false;
    const ColumnValueType type = GetColumnValueType(column);
    if (IsTimeType(type)) {
        out = std::to_string(Low32(value));
    } else if (type == kValueInteger) {
        int32_t number = 0;
        std::memcpy(&number, value, sizeof number);
        out = std::to_string(number);
    } else if (type == kValueFlag) {
        out = *static_cast<const uint8_t*>(value) != 0 ? "true" : "false";
    } else if (type == kValueText) {
        out = Utf8Value(entry.GetText(column));
    } else {
        const std::u16string text = entry.GetDisplayText(column);
        // For the remaining types an empty display text means no attribute, whereas an empty
        // kValueText column is written as an empty one.
        if (text.empty())
            return false;
        out = Utf8Value(text.c_str());
    }
    return true;
}

std::unique_ptr<TiXmlDocument> NewRequest(const std::u16string& guid)
{
    auto document = std::make_unique<TiXmlDocument>();
    // Parsing the literal creates the root element, so RootElement() is not null here or in the
    // builders.
    document->Parse("<tarvexSMSRequest/>");
    TiXmlElement* root = document->RootElement();
    if (!guid.empty())
        root->SetAttribute("guid", Utf8Value(guid.c_str()));
    const std::u16string os = GetOSVersionText();
    if (!os.empty())
        root->SetAttribute("os", Utf8Value(os.c_str()));
    return document;
}

enum class SessionForm { Batch, Live };

TiXmlElement* AddSession(TiXmlElement& root, CSongReviewSession& session, SessionForm form)
{
    // The parent takes ownership of the linked element, so the returned pointer stays valid as
    // long as the document does and must not be deleted.
    TiXmlElement* element = root.LinkEndChild(new TiXmlElement("session"))->ToElement();
    for (ColumnId column : kSessionColumns) {
        std::string value;
        if (SessionValue(session, column, value)) {
            // Only a batch fills the gaps below; a live session leaves out any column without a
            // value.
            element->SetAttribute(GetColumnSnakeCaseName(column), value);
        } else if (form == SessionForm::Batch && column == kColumnUtcOffset) {
            const int64_t offset = platform::StandardUtcOffsetSeconds(SongReviewNow());
            element->SetAttribute(GetColumnSnakeCaseName(column), std::to_string(static_cast<int32_t>(offset)));
        } else if (form == SessionForm::Batch && column == kColumnApplication) {
            element->SetAttribute(GetColumnSnakeCaseName(column), Utf8Value(CSongReviewSession::kApplicationName));
        }
    }
    return element;
}

void AddEntry(TiXmlElement& sessionElement, CSongReviewEntry& entry)
{
    TiXmlElement* element = sessionElement.LinkEndChild(new TiXmlElement("entry"))->ToElement();
    for (ColumnId column : kEntryColumns) {
        std::string value;
        if (EntryValue(entry, column, value))
            element->SetAttribute(GetColumnSnakeCaseName(column), value);
    }
}

// On false, the caller's time is left untouched.
bool ReadTime(CSongReviewSession& session, ColumnId column, int64_t& time)
{
    const void* value = session.GetValue(column);
    if (!value)
        return false;
    std::memcpy(&time, value, sizeof time);
    return true;
}

// Changed since it was last submitted: no submit time, no edit time, or an
// edit not earlier than the submit.
bool ChangedSinceSubmitted(CSongReviewSession& session)
{
    int64_t submitted = 0, edited = 0;
    if (!ReadTime(session, kColumnLastSubmit, submitted) || !ReadTime(session, kColumnSessionLastEdit, edited))
        return true;
    // A tie counts as changed: edited 100 and submitted 100 gives true, edited 99 gives false.
    return edited >= submitted;
}

} // namespace

std::u16string StripRequestControlCharacters(const std::u16string& text)
{
    std::u16string out;
    out.reserve(text.size());
    for (char16_t c : text) {
        // Drops 1 to 8, 11, 14 to 31 and 127. Units from 128 up stay, so surrogate pairs are kept
        // whole.
        const bool kept = c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || (c >= 32 && c != 127);
        if (kept)
            out.push_back(c);
    }
    return out;
}

std::unique_ptr<TiXmlDocument> BuildSpinsEntriesRequest(const std::vector<CSongReviewSession*>& sessions,
                                                        const std::u16string& guid)
{
    std::unique_ptr<TiXmlDocument> document = NewRequest(guid);
    TiXmlElement* root = document->RootElement();
    // Sessions past the limit are left out, and a null pointer within it still uses up a place.
    const size_t count = std::min(sessions.size(), kMaxSessionsPerRequest);
    for (size_t i = 0; i < count; ++i) {
        CSongReviewSession* session = sessions[i];
        if (!session)
            continue;
        TiXmlElement* element = AddSession(*root, *session, SessionForm::Batch);
        // An unchanged session is still sent, as an element with attributes but no entries.
        if (ChangedSinceSubmitted(*session)) {
            for (CSongReviewEntry* entry : session->CopyEntries()) {
                AddEntry(*element, *entry);
                // Gives back the reference that came with the copied list, once the entry's values
                // are in the document.
                entry->Release();
            }
        }
        session->ReleaseEntries();
    }
    return document;
}

std::unique_ptr<TiXmlDocument> BuildSpinsSessionRequest(CSongReviewSession& session, LiveAction action,
                                                        const std::u16string& guid)
{
    std::unique_ptr<TiXmlDocument> document = NewRequest(guid);
    TiXmlElement* element = AddSession(*document->RootElement(), session, SessionForm::Live);
    element->SetAttribute("live_action", action == LiveAction::Stop ? "stop" : "start");
    for (CSongReviewEntry* entry : session.CopyEntries()) {
        if (!entry->IsSent()) {
            AddEntry(*element, *entry);
            // Marked while the document is built, not on delivery: a second call for the same
            // session carries only entries added or unmarked since.
            entry->SetSent(true);
        }
        // Released whether or not it was added, since the copied list holds sent entries too.
        entry->Release();
    }
    return document;
}
