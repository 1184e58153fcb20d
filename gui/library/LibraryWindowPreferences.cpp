/*
 * Carries column layouts between the track list views and a record file, matching records to lists
 * by exact name. Load and Apply both read through ForEachRecord, and the count it returns decides
 * what follows: zero brings the defaults, anything above zero leaves lists without a record as
 * they are. Once a layout has reached a view's model, RememberColumnSet and then Refresh carry it
 * on to the sharing views and the screen.
 */
#include "gui/library/LibraryWindowPreferences.h"

#include "core/LibraryRootFolder.h"
#include "gui/library/tracks/GUISongContainer.h"
#include "library/EntryDataTable.h"
#include "library/LibraryContainer.h"

namespace {

const std::u16string kNameKey = u"name";

// The record's "name" value, or null when it has none.
const std::u16string* NameOf(const CRecordItemList& items)
{
    for (const CRecordItem& item : items) {
        if (item.key == kNameKey)
            return &item.value;
    }
    return nullptr;
}

void ApplyRecord(CGUISongContainer* view, const CRecordItemList& items)
{
    if (!view || !view->GetSongModel())
        return;
    view->GetSongModel()->LoadColumnLayout(&items);
    // Views sharing the library's columns copy them from here.
    view->RememberColumnSet();
    view->Refresh();
}

// Calls `apply` with each record of the file that has a "name", in file
// order; returns how many records (named or not) could be read.
template <typename Apply>
int ForEachRecord(const std::u16string& path, Apply apply)
{
    int records = 0;
    CRecordManager reader;
    reader.SetPath(path);
    // An empty path counts as zero records, just like a file that cannot be opened, so the callers
    // fall back to the defaults.
    if (path.empty() || !reader.OpenForRead())
        return 0;
    while (reader.ReadRecord()) {
        // Counted before the name is looked at: a file whose records all lack a name still returns
        // more than 0, and no defaults are applied.
        ++records;
        if (const std::u16string* name = NameOf(reader.GetItems()))
            apply(*name, reader.GetItems());
    }
    reader.Close();
    return records;
}

// Needs a view, which both callers test first; the model may be null, as ApplyDefaultLayout checks
// it.
void ApplyDefaultTo(CGUISongContainer* view)
{
    CLibraryWindowPreferences::ApplyDefaultLayout(view->GetSongModel());
    view->RememberColumnSet();
    view->Refresh();
}

// The prepare list's layout without a file: the leading columns and "song",
// sorted by song.
void ApplyPrepareDefault(CGUISongContainer* prepare)
{
    ApplyRecord(prepare, {{u"sort", u"song"}});
}

} // namespace

std::u16string CLibraryWindowPreferences::GetWindowPrefPath()
{
    std::u16string root;
    if (!PrepareLibraryRootFolderPath(root) || root.empty())
        return std::u16string();
    return root + u"/" + kFileName;
}

bool CLibraryWindowPreferences::IsStoredKind(int32_t kind)
{
    return kind == 0 || (kind >= 4 && kind <= 8);
}

std::vector<SWindowPrefList> CLibraryWindowPreferences::ListsOf(const std::vector<CLibraryContainer*>& rows)
{
    std::vector<SWindowPrefList> lists;
    for (CLibraryContainer* row : rows) {
        if (!row || !IsStoredKind(row->GetKind()))
            continue;
        auto* view = dynamic_cast<CGUISongContainer*>(row->GetSongContainer());
        if (view)
            lists.push_back({row->GetName(), row->GetKind(), view});
    }
    return lists;
}

void CLibraryWindowPreferences::WriteListPreferences(const std::u16string& name, CGUISongContainer* view,
                                                     CRecordManager* records)
{
    if (!view || !view->GetSongModel() || !records)
        return;
    // NameOf looks for this item on loading; a record without it would be counted but applied to
    // no list.
    CRecordItemList record = {{kNameKey, name}};
    view->GetSongModel()->SaveColumnLayout(record);
    records->WriteRecord(record);
}

bool CLibraryWindowPreferences::Save(const std::u16string& path, const std::vector<SWindowPrefList>& lists,
                                     CGUISongContainer* prepare, const std::u16string& prepareName,
                                     std::string* error)
{
    if (path.empty()) {
        if (error)
            *error = "the main library folder is unknown: the column layouts were not saved";
        return false;
    }
    CRecordManager records;
    records.SetPath(path);
    bool saved = records.OpenForWrite();
    if (saved) {
        for (const SWindowPrefList& list : lists) {
            if (IsStoredKind(list.kind))
                WriteListPreferences(list.name, list.view, &records);
        }
        // A null prepare list writes no record, because WriteListPreferences returns early without
        // a view.
        WriteListPreferences(prepareName, prepare, &records);
        // The outcome of Close becomes the outcome of the save; after a failed open neither the
        // writes nor Close run.
        saved = records.Close();
    }
    if (!saved && error)
        *error = records.Error();
    return saved;
}

int CLibraryWindowPreferences::Load(const std::u16string& path, const std::vector<SWindowPrefList>& lists,
                                    CGUISongContainer* prepare, const std::u16string& prepareName,
                                    int32_t layoutMode)
{
    const int records = ForEachRecord(path, [&](const std::u16string& name, const CRecordItemList& items) {
        for (const SWindowPrefList& list : lists) {
            // The search does not stop at the first match, so two lists of the same name both take
            // the record, and of two records with one name the later one wins.
            if (list.view && IsStoredKind(list.kind) && list.name == name) {
                ApplyRecord(list.view, items);
                list.view->SetLayoutMode(layoutMode);
            }
        }
        if (prepare && name == prepareName)
            ApplyRecord(prepare, items);
    });
    if (records > 0)
        return records; // lists without a record keep the columns they have
    for (const SWindowPrefList& list : lists) {
        if (list.view && IsStoredKind(list.kind))
            ApplyDefaultTo(list.view);
    }
    if (prepare)
        ApplyPrepareDefault(prepare);
    return 0;
}

int CLibraryWindowPreferences::Apply(const std::u16string& path, const SWindowPrefList& list)
{
    if (!list.view || !IsStoredKind(list.kind))
        return 0;
    const int records = ForEachRecord(path, [&](const std::u16string& name, const CRecordItemList& items) {
        if (name == list.name)
            ApplyRecord(list.view, items);
    });
    // The count covers the whole file, not the matches: with 12 records and none for this list, 12
    // is returned and the list keeps its columns.
    if (records == 0)
        ApplyDefaultTo(list.view);
    return records;
}

void CLibraryWindowPreferences::ApplyDefaultLayout(CSongEntryDataTable* model)
{
    if (!model)
        return;
    // The defaults have the form of a stored record, so they take the same way through
    // LoadColumnLayout as a layout from the file.
    const CRecordItemList defaults = {{u"sort", u"song"}, {u"artist", u"0"}, {u"album", u"0"},
                                      {u"length", u"0"},  {u"comment", u"0"}};
    model->LoadColumnLayout(&defaults);
}
