#pragma once

#include "core/Lock.h"
#include "library/Crate.h"
#include "library/songs/ColumnVocabulary.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CSongInfo;

// ---- Operators and fields of smart crate rules -----------------------------------
//
// The ten operators, each with the name a smart crate file stores for it
// ("cond_con_str" ...). One table (SmartCrate.cpp) gives names, kinds and
// tests; the field table is what the smart crate editor offers.
enum class ESmartCrateOperator : int32_t {
    ContainsText,
    IsText,
    DoesNotContainText,
    IsNotText,
    BeforeText,
    AfterText,
    AtLeastNumber,
    AtMostNumber,
    BeforeTime,
    AfterTime,
};

enum class ESmartCrateValueKind : int32_t { Text, Number, Time };

// The operator's file name; empty for a value outside the ten.
std::u16string GetSmartCrateOperatorName(ESmartCrateOperator op);
// The operator of a file name (exact, case-sensitive); none when no
// operator has it.
std::optional<ESmartCrateOperator> FindSmartCrateOperator(const std::u16string& name);
ESmartCrateValueKind SmartCrateOperatorKind(ESmartCrateOperator op);

struct SmartCrateOperatorEntry {
    const char16_t* menuText;
    ESmartCrateOperator op;
};
struct SmartCrateField {
    const char16_t* text; // "artist", "bpm" ...
    ColumnId column;
    ESmartCrateValueKind kind;
    const SmartCrateOperatorEntry* operators;
    int32_t operatorCount;
};
// The fields in the editor's order.
const std::vector<SmartCrateField>& SmartCrateFields();
// The field of a column; null for a column no rule may test.
const SmartCrateField* FindSmartCrateField(ColumnId column);
// Whether the editor offers the operator for the column's field.
bool SmartCrateFieldAllows(ColumnId column, ESmartCrateOperator op);
// Whether a file's rule may pair them: the column has a field whose value
// kind is the operator's ("year contains" reads, "bpm contains" does not).
bool SmartCrateColumnTakes(ColumnId column, ESmartCrateOperator op);

// ---- Rules ----------------------------------------------------------------------

// CSmartCrateRule: one test of one song column. Text rules compare the
// song's lower-cased sort text with the lower-cased value, unit by unit;
// number rules the song's 32-bit value (unsigned); time rules its 64-bit
// time (signed). A song without a value for the column matches only "does
// not contain".
//
// Threads: immutable once made; Matches from any thread (it copies the
// song's value under the song's locks).
class CSmartCrateRule {
public:
    CSmartCrateRule(ColumnId column, ESmartCrateOperator op) : m_column(column), m_op(op) {}
    virtual ~CSmartCrateRule() = default;
    CSmartCrateRule(const CSmartCrateRule&) = delete;
    CSmartCrateRule& operator=(const CSmartCrateRule&) = delete;

    ColumnId GetColumn() const { return m_column; }
    ESmartCrateOperator GetOperator() const { return m_op; }
    virtual ESmartCrateValueKind GetKind() const = 0;
    virtual bool Matches(CSongInfo* song) const = 0;
    // Same kind, operator and value (and column, for text rules).
    virtual bool Equals(const CSmartCrateRule& other) const = 0;

private:
    ColumnId m_column;
    ESmartCrateOperator m_op;
};

class CSmartCrateStringRule : public CSmartCrateRule {
public:
    CSmartCrateStringRule(ColumnId column, ESmartCrateOperator op, std::u16string text);
    ESmartCrateValueKind GetKind() const override { return ESmartCrateValueKind::Text; }
    bool Matches(CSongInfo* song) const override;
    bool Equals(const CSmartCrateRule& other) const override;
    const std::u16string& GetText() const { return m_text; }
    const std::u16string& GetLowerText() const { return m_lower; }

private:
    std::u16string m_text;  // as entered (kept for the file)
    std::u16string m_lower; // as matched
};

class CSmartCrateUInt32Rule : public CSmartCrateRule {
public:
    CSmartCrateUInt32Rule(ColumnId column, ESmartCrateOperator op, uint32_t value)
        : CSmartCrateRule(column, op), m_value(value)
    {
    }
    ESmartCrateValueKind GetKind() const override { return ESmartCrateValueKind::Number; }
    bool Matches(CSongInfo* song) const override;
    bool Equals(const CSmartCrateRule& other) const override;
    uint32_t GetValue() const { return m_value; }

private:
    uint32_t m_value;
};

class CSmartCrateTimeTRule : public CSmartCrateRule {
public:
    CSmartCrateTimeTRule(ColumnId column, ESmartCrateOperator op, int64_t time)
        : CSmartCrateRule(column, op), m_time(time)
    {
    }
    ESmartCrateValueKind GetKind() const override { return ESmartCrateValueKind::Time; }
    bool Matches(CSongInfo* song) const override;
    bool Equals(const CSmartCrateRule& other) const override;
    int64_t GetTime() const { return m_time; } // seconds since 1970 (UTC)

private:
    int64_t m_time;
};

// A rule of the operator's kind from a value text as the editor and the
// file give it: the text itself, a decimal number, or a date (local
// midnight of that day). None when the operator does not fit the column or
// the value does not read.
std::unique_ptr<CSmartCrateRule> MakeSmartCrateRule(ColumnId column, ESmartCrateOperator op,
                                                    const std::u16string& value);

// ---- Smart crates ------------------------------------------------------------------

// CSmartCrate: a crate whose songs are the library songs its rules choose
// (every rule, or any). A refresh copies the library into the candidates
// once (the crate keeps its last result meanwhile); the smart crate
// manager's thread tests them 1,000 at a time (RefreshStep) and applies the
// result in one go (ApplyRefresh). The crate
// keeps its own file ("SmartCrates/<full name>.scrate" on the drive of the
// main library folder, CSmartCrateJournal) and writes no per-change records.
//
// Threads: rules are replaced on the GUI thread and read by the manager's
// thread, under the rules lock; the candidates and the two result lists
// have one lock each (the candidate lock before the rules lock, the result
// lock alone or inside them); ApplyRefresh takes the crate's tree lock.
// Flags are atomics. Every candidate and result entry holds a reference.
class CSmartCrate : public CCrate {
public:
    static constexpr int32_t kRefreshStepSongs = 1000;
    static constexpr const char16_t* kFileExtension = u".scrate";

    explicit CSmartCrate(const std::u16string& fullName);
    // Leaves the smart crate manager, drops rules, candidates and results.
    ~CSmartCrate() override;

    bool IsSmartCrate() const override { return true; }
    std::u16string GetFileName() const override;
    // Leaves the smart crate manager, then as a crate (its file to the Trash).
    void Delete() override;
    // Marks the crate changed: its file is written afresh at the next save.
    void MarkChanged() override;

    bool IsMatchAll() const { return m_matchAll.load(); }
    void SetMatchAll(bool all) { m_matchAll.store(all); }
    bool IsLiveUpdate() const { return m_liveUpdate.load(); }
    void SetLiveUpdate(bool live) { m_liveUpdate.store(live); }

    // False (the rule stays the caller's) when an equal rule is held.
    bool AddRule(std::unique_ptr<CSmartCrateRule>& rule);
    bool AddRule(std::unique_ptr<CSmartCrateRule>&& rule);
    void ClearRules();
    void ClearRulesAndSongs();
    // Live update: the smart crate manager refreshes the crates with live
    // update on once a drive's songs are in (kImportFinished); a crate
    // registers for no message itself, so there is nothing to stop.
    void StopLiveUpdate() {}
    size_t GetRuleCount() const;
    // Calls `visit` for each rule in order, under the rules lock.
    void VisitRules(const std::function<void(const CSmartCrateRule&)>& visit) const;

    // No rules: false; all: every rule in order (stops at the first
    // failing); any: every rule tested, true when one passed.
    bool Matches(CSongInfo* song) const;

    // ---- Refresh.
    void BeginFullRefresh();
    void DropCandidates();
    void RemoveCandidates(const std::vector<CSongInfo*>& songs);
    // Tests up to kRefreshStepSongs candidates; true when none remains.
    bool RefreshStep();
    void ApplyRefresh();
    size_t GetCandidateCount() const;
    bool IsFullRefreshRunning() const { return m_fullRefresh.load(); }
    bool IsStepRefreshRunning() const { return m_stepRefresh.load(); }
    void SetStepRefresh(bool on) { m_stepRefresh.store(on); }

private:
    static void ReleaseAll(std::deque<CSongInfo*>& songs);

    std::atomic<bool> m_matchAll{true};
    std::atomic<bool> m_liveUpdate{true};
    mutable CLock m_rulesLock;
    std::vector<std::unique_ptr<CSmartCrateRule>> m_rules;
    mutable CLock m_candidateLock;
    std::deque<CSongInfo*> m_candidates;
    mutable CLock m_resultLock;
    std::deque<CSongInfo*> m_toAdd;
    std::deque<CSongInfo*> m_toRemove;
    std::atomic<bool> m_fullRefresh{false};
    std::atomic<bool> m_stepRefresh{false};
};

// Where a full refresh takes its songs: every song of the library, each
// with one reference for the caller. By default the running program's song
// database; tests give their own (null restores the default).
using SmartCrateLibrarySource = std::function<std::vector<CSongInfo*>()>;
void SetSmartCrateLibrarySource(SmartCrateLibrarySource source);
std::vector<CSongInfo*> CopyLibrarySongsForSmartCrates();

// ---- Smart crate files ---------------------------------------------------------

// CSmartCrateJournal: a smart crate's file, in the library record format:
//   "vrsn" "1.0/Tarvex Spinorastix Smart Crate"
//   "rart" { "brut" match all }
//   "rlut" { "brut" live update }
//   "rurt" { "trft" operator name, "urkt" column, then one value record:
//            "trpt" text | "urpt" number | "tdtu" date "YYYY-MM-DD" and
//            "trtt" the same date in the user's short date format }
//   then the crate file's column and "otrk" records (the last result).
// A rule's value counts only after its operator and column. A date rule is
// read from "tdtu" when it is there, else from "trtt" (the older files'
// locale-dependent date); a date that reads neither way drops the rule and
// says so, never matching every song as time 0. Rewrite writes beside the
// old file, syncs and renames over it (CCrateJournal::RewriteFile).
//
// Threads: as CCrateJournal (the drive's worker or the saving thread).
class CSmartCrateJournal : public CCrateJournal {
public:
    static std::u16string VersionText();
    CSmartCrateJournal(uint16_t volumeKey, std::u16string driveRoot, CSmartCrate* crate);

    // Reads rules, flags, layout and last result; always true.
    bool Load() override;
    // Appends nothing: a smart crate file is only written whole.
    bool WriteOne() override;
    // Rules that could not be read in the last Load (logged).
    size_t GetDroppedRuleCount() const { return m_droppedRules; }

protected:
    bool WriteVersion() override;
    bool ReadOwnRecord(std::FILE* file, uint32_t tag, uint32_t length) override;
    bool WriteOwnRecords(const std::function<bool()>& writeBuffer) override;
    bool TracksAreHandMade() const override { return false; }

private:
    bool ReadFlagRecord(std::FILE* file, uint32_t length);
    bool ReadRuleRecord(std::FILE* file, uint32_t length);
    bool PutRuleRecord(const CSmartCrateRule& rule);
    CSmartCrate* SmartCrate() const;

    size_t m_droppedRules = 0;
};

// The full name of a smart crate file name ("House.scrate" -> "House");
// empty when the name is not one.
std::u16string SmartCrateNameFromFileName(const std::u16string& fileName);
