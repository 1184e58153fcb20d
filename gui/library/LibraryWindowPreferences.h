#pragma once

#include "library/RecordManager.h"

#include <cstdint>
#include <string>
#include <vector>

class CGUISongContainer;
class CLibraryContainer;
class CSongEntryDataTable;

// The column layouts of the library-like track lists in "window.pref" of
// the main library folder: one record per list, named as its crate tree row
// ("All...", the iTunes lists) or, for the prepare list, as the full name of
// the "Track Stack" crate. Each record holds "name", the sort item ("sort",
// or "rsort" when reversed) and one item per movable column, in the view's
// order: the column's display name with its width when the width is fixed,
// else "0". Crates, smart crates and audio CDs keep their layouts elsewhere
// and are never written here.
//
// The file is read once when the library area is built (and for each iTunes
// list an import adds) and written once at exit, through CRecordManager:
// the new file is written beside the old one, read back and compared,
// synced and renamed over it, so a failed or killed save leaves the old
// file whole. A damaged file gives the records before the damage (or the
// defaults when none could be read).
//
// Threads: GUI thread only.
struct SWindowPrefList {
    std::u16string name;
    int32_t kind = 0; // crate tree kinds: 0 library, 4..8 iTunes lists
    CGUISongContainer* view = nullptr;
};

class CLibraryWindowPreferences {
public:
    static constexpr const char16_t* kFileName = u"window.pref";

    // "window.pref" in the main library folder (made when missing); empty
    // when the folder is unknown.
    static std::u16string GetWindowPrefPath();

    // True for the kinds whose layouts live in this file (0 and 4..8).
    static bool IsStoredKind(int32_t kind);

    // The lists of crate tree rows in tree order (rows of other kinds and
    // rows without a view are passed over).
    static std::vector<SWindowPrefList> ListsOf(const std::vector<CLibraryContainer*>& rows);

    // Writes every stored list in order, then the prepare list (when given)
    // under `prepareName`. False, with the reason in *error, when the file
    // could not be replaced; the old file is then as it was.
    static bool Save(const std::u16string& path, const std::vector<SWindowPrefList>& lists,
                     CGUISongContainer* prepare, const std::u16string& prepareName, std::string* error = nullptr);
    // One record: "name", then the view's layout items. Nothing without a
    // view or an open writer.
    static void WriteListPreferences(const std::u16string& name, CGUISongContainer* view, CRecordManager* records);

    // Applies every record to the lists named exactly like it (and to the
    // prepare list when the record bears `prepareName`); each list loaded
    // takes `layoutMode`. When no record at all can be read (no file, an
    // empty or broken one), the lists get the default layout and the
    // prepare list the leading columns and "song", sorted by song. Returns
    // the number of records read.
    static int Load(const std::u16string& path, const std::vector<SWindowPrefList>& lists,
                    CGUISongContainer* prepare, const std::u16string& prepareName, int32_t layoutMode);
    // The same for one list (an iTunes list added later); the layout mode
    // is left alone.
    static int Apply(const std::u16string& path, const SWindowPrefList& list);

    // The library's default columns: the leading ones, "song", "artist",
    // "album", "length" and "comment", sorted by song.
    static void ApplyDefaultLayout(CSongEntryDataTable* model);
};
