/*
 * Implements crates whose songs are chosen by rules. Tables tie operators to file names, value
 * kinds and columns; rule classes test one song each. A refresh runs BeginFullRefresh, then
 * RefreshStep until it answers true, and ApplyRefresh moves the queued results into the crate. A
 * queued song carries one reference, which travels from the candidates to a result queue and is
 * released after use. The journal class saves the rules as nested records and rebuilds them on
 * loading.
 */
#include "library/SmartCrate.h"

#include "core/DateTimeText.h"
#include "core/MessageBus.h"
#include "core/StatusBarManager.h"
#include "core/TextConversion.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/SmartCrateManager.h"
#include "library/songs/SongInfo.h"
#include "library/songs/ValueText.h"

#include <algorithm>
#include <cstring>
#include <mutex>

// ---- Operators and fields ---------------------------------------------------------

namespace {

// The name is what PutRuleRecord writes to the file and FindSmartCrateOperator looks up on
// loading. Changing one would make rules in existing files unreadable, and they would be dropped.
struct OperatorInfo {
    ESmartCrateOperator op;
    const char16_t* name;
    ESmartCrateValueKind kind;
};

const OperatorInfo kOperators[] = {
    {ESmartCrateOperator::ContainsText, u"cond_con_str", ESmartCrateValueKind::Text},
    {ESmartCrateOperator::IsText, u"cond_is_str", ESmartCrateValueKind::Text},
    {ESmartCrateOperator::DoesNotContainText, u"cond_dnc_str", ESmartCrateValueKind::Text},
    {ESmartCrateOperator::IsNotText, u"cond_isn_str", ESmartCrateValueKind::Text},
    {ESmartCrateOperator::BeforeText, u"cond_bef_str", ESmartCrateValueKind::Text},
    {ESmartCrateOperator::AfterText, u"cond_aft_str", ESmartCrateValueKind::Text},
    {ESmartCrateOperator::AtLeastNumber, u"cond_greq_uint", ESmartCrateValueKind::Number},
    {ESmartCrateOperator::AtMostNumber, u"cond_lseq_uint", ESmartCrateValueKind::Number},
    {ESmartCrateOperator::BeforeTime, u"cond_bef_time", ESmartCrateValueKind::Time},
    {ESmartCrateOperator::AfterTime, u"cond_aft_time", ESmartCrateValueKind::Time},
};

// Null for a value outside the table; the callers choose their own fallback.
const OperatorInfo* InfoOf(ESmartCrateOperator op)
{
    for (const OperatorInfo& info : kOperators) {
        if (info.op == op)
            return &info;
    }
    return nullptr;
}

const SmartCrateOperatorEntry kTextOperators[] = {
    {u"contains", ESmartCrateOperator::ContainsText},
    {u"is", ESmartCrateOperator::IsText},
    {u"does not contain", ESmartCrateOperator::DoesNotContainText},
    {u"is not", ESmartCrateOperator::IsNotText},
};
// Years are compared as text, unit by unit. That agrees with number order for years of equal
// length: "1999" is before "2005", but "999" would be after it.
const SmartCrateOperatorEntry kYearOperators[] = {
    {u"is", ESmartCrateOperator::IsText},
    {u"before", ESmartCrateOperator::BeforeText},
    {u"after", ESmartCrateOperator::AfterText},
};
const SmartCrateOperatorEntry kNumberOperators[] = {
    {u"greater than or equal to", ESmartCrateOperator::AtLeastNumber},
    {u"less than or equal to", ESmartCrateOperator::AtMostNumber},
};
const SmartCrateOperatorEntry kTimeOperators[] = {
    {u"before", ESmartCrateOperator::BeforeTime},
    {u"after", ESmartCrateOperator::AfterTime},
};

// Taking the array by reference lets the compiler supply its length, so the count cannot drift
// from the list. The field keeps a pointer to the array, which therefore has to live as long as
// the field.
template <size_t N>
SmartCrateField Field(const char16_t* text, ColumnId column, ESmartCrateValueKind kind,
                      const SmartCrateOperatorEntry (&operators)[N])
{
    return SmartCrateField{text, column, kind, operators, static_cast<int32_t>(N)};
}

} // namespace

std::u16string GetSmartCrateOperatorName(ESmartCrateOperator op)
{
    const OperatorInfo* info = InfoOf(op);
    return info ? info->name : u"";
}

std::optional<ESmartCrateOperator> FindSmartCrateOperator(const std::u16string& name)
{
    for (const OperatorInfo& info : kOperators) {
        if (name == info.name)
            return info.op;
    }
    return std::nullopt;
}

// An operator outside the table answers Text, so a caller that must tell the difference checks
// InfoOf as well, as SmartCrateColumnTakes does.
ESmartCrateValueKind SmartCrateOperatorKind(ESmartCrateOperator op)
{
    const OperatorInfo* info = InfoOf(op);
    return info ? info->kind : ESmartCrateValueKind::Text;
}

const std::vector<SmartCrateField>& SmartCrateFields()
{
    using K = ESmartCrateValueKind;
    // Built once and not changed afterwards, so the pointers FindSmartCrateField returns into it
    // stay valid.
    static const std::vector<SmartCrateField> fields = {
        Field(u"added", kColumnDateAdded, K::Time, kTimeOperators),
        Field(u"album", kColumnAlbum, K::Text, kTextOperators),
        Field(u"artist", kColumnArtist, K::Text, kTextOperators),
        Field(u"bpm", kColumnBpmRounded, K::Number, kNumberOperators),
        Field(u"comment", kColumnComment, K::Text, kTextOperators),
        Field(u"composer", kColumnComposer, K::Text, kTextOperators),
        Field(u"filename", kColumnFileName, K::Text, kTextOperators),
        Field(u"genre", kColumnGenre, K::Text, kTextOperators),
        Field(u"grouping", kColumnGrouping, K::Text, kTextOperators),
        Field(u"key", kColumnKey, K::Text, kTextOperators),
        Field(u"label", kColumnLabel, K::Text, kTextOperators),
        Field(u"remixer", kColumnRemixer, K::Text, kTextOperators),
        Field(u"song", kColumnTitle, K::Text, kTextOperators),
        Field(u"year", kColumnYear, K::Text, kYearOperators),
    };
    return fields;
}

const SmartCrateField* FindSmartCrateField(ColumnId column)
{
    for (const SmartCrateField& field : SmartCrateFields()) {
        if (field.column == column)
            return &field;
    }
    return nullptr;
}

// The strict test, used when a rule is made from entered values: the operator must be in the
// field's own list.
bool SmartCrateFieldAllows(ColumnId column, ESmartCrateOperator op)
{
    const SmartCrateField* field = FindSmartCrateField(column);
    if (!field)
        return false;
    for (int32_t i = 0; i < field->operatorCount; ++i) {
        if (field->operators[i].op == op)
            return true;
    }
    return false;
}

// The looser test, used when a file is loaded: the kinds must agree, but the operator need not be
// offered. "cond_con_str" on the year column passes here and fails in SmartCrateFieldAllows.
bool SmartCrateColumnTakes(ColumnId column, ESmartCrateOperator op)
{
    const SmartCrateField* field = FindSmartCrateField(column);
    return field && InfoOf(op) && field->kind == SmartCrateOperatorKind(op);
}

// ---- Rules -------------------------------------------------------------------------

namespace {

// The song's sort text of the column (lower-cased by the record), copied
// under its lock; none when the song has no text there.
std::optional<std::u16string> SongText(CSongInfo* song, ColumnId column)
{
    if (!song)
        return std::nullopt;
    std::u16string text = song->GetSortTextCopy(column);
    if (text.empty())
        return std::nullopt;
    return text;
}

// T must have the size of the value the column stores, because that many bytes are copied from the
// song: the number rule asks for uint32_t, the time rule for int64_t.
template <typename T>
std::optional<T> SongValue(CSongInfo* song, ColumnId column)
{
    if (!song)
        return std::nullopt;
    // Held until the bytes are copied, since GetValue returns a pointer to data that another
    // thread could change once the lock is free.
    std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
    const void* value = song->GetValue(column);
    if (!value)
        return std::nullopt;
    T out;
    std::memcpy(&out, value, sizeof out);
    return out;
}

} // namespace

// The text is kept as entered for the file, and a lower-cased copy for matching against the song's
// lower-cased sort text. The copy is made from m_text because the parameter has been moved from by
// then.
CSmartCrateStringRule::CSmartCrateStringRule(ColumnId column, ESmartCrateOperator op, std::u16string text)
    : CSmartCrateRule(column, op), m_text(std::move(text)), m_lower(valuetext::ToLowerCopy(m_text.c_str()))
{
}

// For a rule text "house", a song with "deep house" passes "contains" and "is not" but fails "is".
// An empty rule text is found in any text, so "contains" then passes each song that has some text
// in the column.
bool CSmartCrateStringRule::Matches(CSongInfo* song) const
{
    const std::optional<std::u16string> text = SongText(song, GetColumn());
    // Ordinal comparison of UTF-16 units (std::u16string compares unsigned).
    switch (GetOperator()) {
    case ESmartCrateOperator::ContainsText:
        return text && text->find(m_lower) != std::u16string::npos;
    case ESmartCrateOperator::IsText:
        return text && *text == m_lower;
    // The one operator that a song without text in the column passes; the others need a text to
    // compare, "is not" included.
    case ESmartCrateOperator::DoesNotContainText:
        return !text || text->find(m_lower) == std::u16string::npos;
    case ESmartCrateOperator::IsNotText:
        return text && *text != m_lower;
    case ESmartCrateOperator::BeforeText:
        return text && text->compare(m_lower) < 0;
    case ESmartCrateOperator::AfterText:
        return text && text->compare(m_lower) > 0;
    default:
        return false;
    }
}

bool CSmartCrateStringRule::Equals(const CSmartCrateRule& other) const
{
    // The cast gives null for a rule of another class, which makes the two unequal. The
    // lower-cased texts are compared, so "House" and "house" count as the same rule.
    const auto* text = dynamic_cast<const CSmartCrateStringRule*>(&other);
    return text && text->GetOperator() == GetOperator() && text->GetColumn() == GetColumn() &&
           text->m_lower == m_lower;
}

bool CSmartCrateUInt32Rule::Matches(CSongInfo* song) const
{
    const std::optional<uint32_t> value = SongValue<uint32_t>(song, GetColumn());
    if (!value)
        return false;
    switch (GetOperator()) {
    // Both bounds are inclusive: a value of 128 passes "at least 128" and "at most 128". A stored
    // 0 passes "at least" only when the rule's number is 0 too.
    case ESmartCrateOperator::AtLeastNumber:
        return *value >= m_value;
    case ESmartCrateOperator::AtMostNumber:
        return *value != 0 && *value <= m_value; // 0: not analysed
    default:
        return false;
    }
}

bool CSmartCrateUInt32Rule::Equals(const CSmartCrateRule& other) const
{
    const auto* number = dynamic_cast<const CSmartCrateUInt32Rule*>(&other);
    // The column is not compared. The field table has a single Number column, so operator and
    // value are enough to tell two rules apart.
    return number && number->GetOperator() == GetOperator() && number->m_value == m_value;
}

bool CSmartCrateTimeTRule::Matches(CSongInfo* song) const
{
    const std::optional<int64_t> time = SongValue<int64_t>(song, GetColumn());
    if (!time)
        return false;
    // Both comparisons are strict, so a song whose time equals the rule's passes neither.
    switch (GetOperator()) {
    case ESmartCrateOperator::BeforeTime:
        return *time < m_time;
    case ESmartCrateOperator::AfterTime:
        return *time > m_time;
    default:
        return false;
    }
}

bool CSmartCrateTimeTRule::Equals(const CSmartCrateRule& other) const
{
    const auto* time = dynamic_cast<const CSmartCrateTimeTRule*>(&other);
    return time && time->GetOperator() == GetOperator() && time->m_time == m_time;
}

namespace {

std::optional<uint32_t> ParseUInt32(const std::u16string& text)
{
    // Ten digits are enough for the largest 32-bit number and far too few to overflow the 64-bit
    // sum. "4294967295" is accepted, "4294967296" fails the range test below, and signs, spaces or
    // an empty text are refused.
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    uint64_t value = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + uint64_t(c - u'0');
    }
    if (value > 0xFFFFFFFFull)
        return std::nullopt;
    return static_cast<uint32_t>(value);
}

} // namespace

// Answers null when the column does not offer the operator or the value does not parse, so a
// caller has to test the result.
std::unique_ptr<CSmartCrateRule> MakeSmartCrateRule(ColumnId column, ESmartCrateOperator op,
                                                    const std::u16string& value)
{
    if (!SmartCrateFieldAllows(column, op))
        return nullptr;
    switch (SmartCrateOperatorKind(op)) {
    case ESmartCrateValueKind::Text:
        return std::make_unique<CSmartCrateStringRule>(column, op, value);
    case ESmartCrateValueKind::Number:
        if (const std::optional<uint32_t> number = ParseUInt32(value))
            return std::make_unique<CSmartCrateUInt32Rule>(column, op, *number);
        return nullptr;
    case ESmartCrateValueKind::Time: {
        // The fixed ISO form is tried first and the local date form second. ParseDateText's 0 is
        // taken as unreadable, so it does not become a rule for time 0.
        std::optional<int64_t> time = ParseIsoDateText(value);
        if (!time) {
            const int64_t local = ParseDateText(value);
            if (local != 0)
                time = local;
        }
        if (time)
            return std::make_unique<CSmartCrateTimeTRule>(column, op, *time);
        return nullptr;
    }
    }
    return nullptr;
}

// ---- The library source ------------------------------------------------------------

namespace {

std::mutex g_librarySourceLock;
SmartCrateLibrarySource g_librarySource;

} // namespace

void SetSmartCrateLibrarySource(SmartCrateLibrarySource source)
{
    std::lock_guard<std::mutex> guard(g_librarySourceLock);
    g_librarySource = std::move(source);
}

std::vector<CSongInfo*> CopyLibrarySongsForSmartCrates()
{
    SmartCrateLibrarySource source;
    {
        // The source is copied under the lock and called after it is freed. A source that takes
        // other locks, or sets a new source, then cannot deadlock on this mutex.
        std::lock_guard<std::mutex> guard(g_librarySourceLock);
        source = g_librarySource;
    }
    // An installed source replaces the database entirely, even when it returns no songs. The
    // refresh releases each song it gets, so a source must add one reference for each.
    if (source)
        return source();
    CDatabaseManager* database = GetDatabaseManager();
    return database ? database->GetSongDatabase().CopySongs() : std::vector<CSongInfo*>();
}

// ---- CSmartCrate ---------------------------------------------------------------------

CSmartCrate::CSmartCrate(const std::u16string& fullName) : CCrate(fullName) { SetJournaled(false); }

CSmartCrate::~CSmartCrate()
{
    // Unregistered first, so the manager is told before the rules and queues are taken apart.
    if (CSmartCrateManager* manager = GetSmartCrateManager())
        manager->UnregisterSmartCrate(this);
    ClearRules();
    DropCandidates();
    // Results not yet applied still hold their references, which have to be given back here.
    std::lock_guard<CLock> guard(m_resultLock);
    ReleaseAll(m_toAdd);
    ReleaseAll(m_toRemove);
}

// The caller holds the lock of the queue, or passes a local one as ApplyRefresh does. Each entry
// must own one reference.
void CSmartCrate::ReleaseAll(std::deque<CSongInfo*>& songs)
{
    for (CSongInfo* song : songs)
        song->Release();
    songs.clear();
}

std::u16string CSmartCrate::GetFileName() const { return cratename::FileNameFor(GetFullName(), kFileExtension); }

void CSmartCrate::Delete()
{
    if (CSmartCrateManager* manager = GetSmartCrateManager())
        manager->UnregisterSmartCrate(this);
    CCrate::Delete();
}

void CSmartCrate::MarkChanged()
{
    // The file is written whole at the drive's save; no drive is woken
    // (this runs on the manager's thread too, while drives may close).
    SetCrateChanged();
}

// Ownership passes only on true. When the rule is a duplicate, false is returned and the caller's
// pointer still holds it.
bool CSmartCrate::AddRule(std::unique_ptr<CSmartCrateRule>& rule)
{
    if (!rule)
        return false;
    std::lock_guard<CLock> guard(m_rulesLock);
    for (const auto& held : m_rules) {
        if (held->Equals(*rule))
            return false;
    }
    m_rules.push_back(std::move(rule));
    return true;
}

bool CSmartCrate::AddRule(std::unique_ptr<CSmartCrateRule>&& rule)
{
    // Moving into a local consumes the argument in both cases: a refused rule is destroyed on
    // return.
    std::unique_ptr<CSmartCrateRule> taken = std::move(rule);
    return AddRule(taken);
}

void CSmartCrate::ClearRules()
{
    // Called before m_rulesLock is taken, so stopping the live update does not run under that
    // lock.
    StopLiveUpdate();
    std::lock_guard<CLock> guard(m_rulesLock);
    while (!m_rules.empty())
        m_rules.pop_back(); // last first
}

void CSmartCrate::ClearRulesAndSongs()
{
    ClearRules();
    Clear();
}

size_t CSmartCrate::GetRuleCount() const
{
    std::lock_guard<CLock> guard(m_rulesLock);
    return m_rules.size();
}

void CSmartCrate::VisitRules(const std::function<void(const CSmartCrateRule&)>& visit) const
{
    // Stays locked during the visits, so a slow callback delays matching and rule changes. A
    // reference given to the callback must not be kept, because ClearRules may delete the rule
    // afterwards.
    std::lock_guard<CLock> guard(m_rulesLock);
    for (const auto& rule : m_rules)
        visit(*rule);
}

bool CSmartCrate::Matches(CSongInfo* song) const
{
    std::lock_guard<CLock> guard(m_rulesLock);
    // Without this test an empty list would pass the match-all loop and let the whole library into
    // the crate.
    if (m_rules.empty())
        return false;
    if (m_matchAll.load()) {
        for (const auto& rule : m_rules) {
            if (!rule->Matches(song))
                return false;
        }
        return true;
    }
    bool any = false;
    for (const auto& rule : m_rules)
        any = rule->Matches(song) || any; // every rule is tested
    return any;
}

void CSmartCrate::BeginFullRefresh()
{
    // The start message goes out only when no refresh is marked as running, so a restart halfway
    // does not announce itself twice.
    if (!m_fullRefresh.load() && !m_stepRefresh.load())
        PostInternalMessage(kUpdateSmartCrateRefresh, reinterpret_cast<void*>(intptr_t(1)), this);
    m_fullRefresh.store(true);
    // The last result stays until the new one is applied (ApplyRefresh
    // removes what no longer matches): a crate on screen never flashes
    // empty, and a save during the refresh keeps the last whole result.
    std::vector<CSongInfo*> library = CopyLibrarySongsForSmartCrates(); // one reference each
    // Taken after the library copy, so the candidate lock is not held while the library is read.
    // Candidates left from an earlier, unfinished refresh are released before the new ones go in.
    std::lock_guard<CLock> guard(m_candidateLock);
    ReleaseAll(m_candidates);
    m_candidates.insert(m_candidates.end(), library.begin(), library.end());
}

void CSmartCrate::DropCandidates()
{
    {
        std::lock_guard<CLock> guard(m_candidateLock);
        ReleaseAll(m_candidates);
    }
    // Besides the candidates, this empties the crate itself, after the candidate lock is free.
    Clear();
}

void CSmartCrate::RemoveCandidates(const std::vector<CSongInfo*>& songs)
{
    std::lock_guard<CLock> guard(m_candidateLock);
    for (CSongInfo* song : songs) {
        // Takes out the first match and releases the queue's own reference; the caller's
        // references are untouched. Songs already sorted into the result queues stay there.
        auto it = std::find(m_candidates.begin(), m_candidates.end(), song);
        if (it != m_candidates.end()) {
            (*it)->Release();
            m_candidates.erase(it);
        }
    }
}

size_t CSmartCrate::GetCandidateCount() const
{
    std::lock_guard<CLock> guard(m_candidateLock);
    return m_candidates.size();
}

// Tests one batch from the front of the queue, which keeps each call short. A queue of two and a
// half batches answers false, false, true; an empty queue answers true at once.
bool CSmartCrate::RefreshStep()
{
    {
        // The locks nest in the order candidates, rules, results. Code that needs more than one
        // has to take them in this order, or two threads could block each other.
        std::lock_guard<CLock> candidates(m_candidateLock);
        if (!m_candidates.empty()) {
            // Matches locks the rules again for each song, so this depends on a lock that its
            // holding thread can take twice. Holding it here makes the whole batch see the same
            // rules.
            std::lock_guard<CLock> rules(m_rulesLock);
            std::vector<CSongInfo*> matched, missed;
            for (int32_t n = 0; n < kRefreshStepSongs && !m_candidates.empty(); ++n) {
                CSongInfo* song = m_candidates.front();
                m_candidates.pop_front();
                (Matches(song) ? matched : missed).push_back(song); // the reference moves along
            }
            {
                std::lock_guard<CLock> results(m_resultLock);
                m_toAdd.insert(m_toAdd.end(), matched.begin(), matched.end());
                m_toRemove.insert(m_toRemove.end(), missed.begin(), missed.end());
            }
            if (!m_candidates.empty())
                return false;
        }
    }
    // The exchange clears the flag and tells whether it was set, so further calls on an empty
    // queue do not post the end message again. It is also held back while a step refresh is still
    // marked.
    const bool wasFull = m_fullRefresh.exchange(false);
    if (wasFull && !m_stepRefresh.load())
        PostInternalMessage(kUpdateSmartCrateRefresh, reinterpret_cast<void*>(intptr_t(0)), this);
    return true;
}

void CSmartCrate::ApplyRefresh()
{
    std::deque<CSongInfo*> toAdd, toRemove;
    {
        // The queues are swapped out so that the result lock is free again before the tree is
        // locked; RefreshStep can go on queuing results meanwhile.
        std::lock_guard<CLock> results(m_resultLock);
        toAdd.swap(m_toAdd);
        toRemove.swap(m_toRemove);
    }
    if (toAdd.empty() && toRemove.empty())
        return;
    LockTree();
    {
        UnrecordedScope unrecorded(*this);
        // Removal comes first, so a song present in both queues ends up in the crate.
        if (!toRemove.empty())
            RemoveSongs(std::vector<CSongInfo*>(toRemove.begin(), toRemove.end()));
        for (CSongInfo* song : toAdd) {
            // The previous result is still in the crate, so a song that matched before is met
            // again here and must not be added twice.
            if (!ContainsSong(song))
                AddSong(song);
        }
    }
    UnlockTree();
    // Released only now, because the crate calls above still use the pointers.
    ReleaseAll(toRemove);
    ReleaseAll(toAdd);
    MarkChanged();
}

std::u16string SmartCrateNameFromFileName(const std::u16string& fileName)
{
    return cratename::FullNameFromFileName(fileName, CSmartCrate::kFileExtension);
}

// ---- CSmartCrateJournal -------------------------------------------------------------

namespace {

// The two flags are each a record with a "brut" inside. A rule is a "rurt" holding the operator,
// the column and then its value; ReadRuleRecord depends on that order.
constexpr uint32_t kTagMatchAll = JournalTag("rart");
constexpr uint32_t kTagLiveUpdate = JournalTag("rlut");
constexpr uint32_t kTagRule = JournalTag("rurt");
constexpr uint32_t kTagFlag = JournalTag("brut");
constexpr uint32_t kTagOperator = JournalTag("trft");
constexpr uint32_t kTagRuleColumn = JournalTag("urkt");
constexpr uint32_t kTagText = JournalTag("trpt");
constexpr uint32_t kTagNumber = JournalTag("urpt");
constexpr uint32_t kTagLocalDate = JournalTag("trtt");
// The date as "YYYY-MM-DD", read the same in every locale; older readers
// skip it and read "trtt", which follows it.
constexpr uint32_t kTagIsoDate = JournalTag("tdtu");

} // namespace

std::u16string CSmartCrateJournal::VersionText()
{
    return Utf8ToWide(std::to_string(kMajorVersion) + "." + std::to_string(kMinorVersion) +
                      "/Tarvex Spinorastix Smart Crate");
}

CSmartCrateJournal::CSmartCrateJournal(uint16_t volumeKey, std::u16string driveRoot, CSmartCrate* crate)
    : CCrateJournal(volumeKey, std::move(driveRoot), crate)
{
}

// The cast is valid because the constructor accepts only a smart crate. The callers test for null
// before using it.
CSmartCrate* CSmartCrateJournal::SmartCrate() const { return static_cast<CSmartCrate*>(GetCrate()); }

bool CSmartCrateJournal::WriteVersion() { return WriteTextRecord(kTagVersion, VersionText()); }

// Removes one queued change and answers true, or false when none is left, so repeated calls empty
// the queue without writing.
bool CSmartCrateJournal::WriteOne()
{
    // A smart crate file is only ever written whole; queued changes go.
    if (!PeekChange())
        return false;
    PopChange();
    return true;
}

bool CSmartCrateJournal::Load()
{
    m_droppedRules = 0;
    CCrateJournal::Load();
    return true;
}

bool CSmartCrateJournal::ReadOwnRecord(std::FILE* file, uint32_t tag, uint32_t length)
{
    CSmartCrate* crate = SmartCrate();
    if (tag == kTagMatchAll || tag == kTagLiveUpdate) {
        // The flag is read even without a crate, so that the file position moves past the record.
        const bool value = ReadFlagRecord(file, length);
        if (crate)
            (tag == kTagMatchAll ? crate->SetMatchAll(value) : crate->SetLiveUpdate(value));
        return true;
    }
    if (tag == kTagRule) {
        ReadRuleRecord(file, length);
        return true;
    }
    FillBuffer(file, length); // skipped
    return false;
}

bool CSmartCrateJournal::ReadFlagRecord(std::FILE* file, uint32_t length)
{
    // Stays false when the record has no flag inside or an empty one.
    bool value = false;
    ReadNestedRecords(file, length, [&](uint32_t inner, uint32_t size, bool wasRead) {
        if (inner == kTagFlag && wasRead && size >= 1)
            value = ReadBool();
        return true;
    });
    return value;
}

bool CSmartCrateJournal::ReadRuleRecord(std::FILE* file, uint32_t length)
{
    std::optional<ESmartCrateOperator> op;
    std::optional<ColumnId> column;
    std::unique_ptr<CSmartCrateRule> rule;
    std::optional<int64_t> isoDate, localDate;
    std::u16string dateText;
    bool dateSeen = false;
    // A value counts only after an operator and a column of a matching kind have been read, and
    // only while no rule exists, so the first usable text or number wins. Dates are just collected
    // in the loop, because two forms may follow each other.
    auto pendingFor = [&](ESmartCrateValueKind kind) {
        return !rule && op && column && SmartCrateOperatorKind(*op) == kind && SmartCrateColumnTakes(*column, *op);
    };
    ReadNestedRecords(file, length, [&](uint32_t inner, uint32_t size, bool wasRead) {
        if (!wasRead)
            return true;
        if (inner == kTagOperator) {
            // Sizes are in bytes and a character takes two: "cond_is_str" is 22 bytes, 11
            // characters. An unknown name clears the operator, so the values after it are ignored
            // and the rule is dropped.
            const std::optional<std::u16string> name = ReadTextChars(size / 2);
            op = name ? FindSmartCrateOperator(*name) : std::nullopt;
        } else if (inner == kTagRuleColumn && size >= 4) {
            column = static_cast<ColumnId>(ReadUInt32());
        } else if (inner == kTagText && pendingFor(ESmartCrateValueKind::Text)) {
            const std::optional<std::u16string> text = ReadTextChars(size / 2);
            rule = std::make_unique<CSmartCrateStringRule>(*column, *op, text ? *text : std::u16string());
        } else if (inner == kTagNumber && size >= 4 && pendingFor(ESmartCrateValueKind::Number)) {
            rule = std::make_unique<CSmartCrateUInt32Rule>(*column, *op, ReadUInt32());
        } else if ((inner == kTagIsoDate || inner == kTagLocalDate) && pendingFor(ESmartCrateValueKind::Time)) {
            const std::u16string text = ReadTextChars(size / 2).value_or(std::u16string());
            dateSeen = true;
            if (inner == kTagIsoDate) {
                isoDate = ParseIsoDateText(text);
            } else {
                dateText = text;
                const int64_t local = ParseDateText(text);
                if (local != 0)
                    localDate = local;
            }
        }
        return true;
    });
    if (!rule && dateSeen && op && column) {
        // The ISO date is preferred as it does not depend on the locale; the local text serves
        // files without it or with one that does not parse.
        if (const std::optional<int64_t> time = isoDate ? isoDate : localDate)
            rule = std::make_unique<CSmartCrateTimeTRule>(*column, *op, *time);
    }
    if (!rule) {
        // Every unreadable rule is counted, but only a failed date is also logged and shown in the
        // status bar. Loading goes on with the next record.
        ++m_droppedRules;
        if (dateSeen) {
            // Never a rule of time 0 (every song would match "after").
            LogLines(u"Smart crate rule dropped - " + GetCurrentDateTimeText(),
                     u"Path: " + GetPath() + u"\nReason: the date \"" + dateText + u"\" does not read");
            if (CSmartCrate* crate = SmartCrate())
                SetStatusBarMessage(u"A date rule of the smart crate " + crate->GetName() + u" could not be read",
                                    true, 3000, 0);
        }
        return false;
    }
    if (CSmartCrate* crate = SmartCrate())
        crate->AddRule(rule);
    return true;
}

bool CSmartCrateJournal::PutRuleRecord(const CSmartCrateRule& rule)
{
    // The first step that fails skips the rest through the "&&" chain and leaves a half-built
    // record in the buffer, which WriteOwnRecords then clears.
    const uint32_t header = BeginNestedRecord(kTagRule);
    bool ok = WriteTextRecord(kTagOperator, GetSmartCrateOperatorName(rule.GetOperator())) &&
              WriteUInt32Record(kTagRuleColumn, rule.GetColumn());
    // The casts rely on GetKind naming the rule's real class.
    switch (rule.GetKind()) {
    case ESmartCrateValueKind::Text:
        ok = ok && WriteTextRecord(kTagText, static_cast<const CSmartCrateStringRule&>(rule).GetText());
        break;
    case ESmartCrateValueKind::Number:
        ok = ok && WriteUInt32Record(kTagNumber, static_cast<const CSmartCrateUInt32Rule&>(rule).GetValue());
        break;
    case ESmartCrateValueKind::Time: {
        const int64_t time = static_cast<const CSmartCrateTimeTRule&>(rule).GetTime();
        const std::u16string iso = FormatIsoDateText(time);
        // A time that cannot be formatted as an ISO date fails the record, so the rule is left out
        // of the file.
        ok = ok && !iso.empty() && WriteTextRecord(kTagIsoDate, iso) &&
             WriteTextRecord(kTagLocalDate, FormatDateText(time));
        break;
    }
    }
    return ok && EndNestedRecord(header);
}

bool CSmartCrateJournal::WriteOwnRecords(const std::function<bool()>& writeBuffer)
{
    CSmartCrate* crate = SmartCrate();
    if (!crate)
        return true;
    for (const auto& [tag, value] : {std::pair{kTagMatchAll, crate->IsMatchAll()},
                                     std::pair{kTagLiveUpdate, crate->IsLiveUpdate()}}) {
        const uint32_t header = BeginNestedRecord(tag);
        // A flag that cannot be built or written ends the whole save, unlike a rule that cannot be
        // built.
        if (!WriteBoolRecord(kTagFlag, value) || !EndNestedRecord(header) || !writeBuffer())
            return false;
    }
    // Turns false only when writeBuffer fails. From then on the remaining rules are neither built
    // nor written; the visit just clears the buffer for each.
    bool ok = true;
    crate->VisitRules([&](const CSmartCrateRule& rule) {
        // A rule whose record cannot be built (a text past the record's
        // size) is left out; the others are written.
        if (ok && PutRuleRecord(rule))
            ok = writeBuffer();
        else
            ClearBuffer();
    });
    return ok;
}
