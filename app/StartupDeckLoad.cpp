/*
 * Loads songs into decks from the TARVEX_LOAD_DECK environment variable, and turns the state of
 * the decks, the on-screen readouts and the library into tab-separated text. Loading runs from
 * LoadDeckFromEnvironment, which splits the variable into lines, through LoadOneDeck, which has
 * ParseLoadRequest take a line apart before a song is made, loaded and, if asked, started. The
 * report functions build a new string of newline-ended records, and the tag after '#' tells what a
 * record holds. They look things up through the global managers and by layout element name at the
 * moment of the call. Absent objects either drop their record or show as "-", so a consumer has to
 * pick records by tag and not by their position.
 */
#include "app/StartupDeckLoad.h"

#include "core/LibraryDisplaySettings.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/TextConversion.h"
#include "deck/DeckManager.h"
#include "deck/SamplePlayerComponent.h"
#include "deck/SamplePlayerManager.h"
#include "deck/TurntableDecoder.h"
#include "deck/beatgrid/BeatGrid.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "formats/SongFormats.h"
#include "gui/deck/GUIAutoLoopManager.h"
#include "gui/deck/GUIDigitDisplays.h"
#include "gui/deck/GUIInfoDisplay.h"
#include "gui/deck/GUIMarker.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIProgressBar.h"
#include "gui/deck/GUIKeyInfoDisplay.h"
#include "gui/library/GUILibraryContainer.h"
#include "gui/library/crates/GUILibrarySelector.h"
#include "gui/library/crates/GUISmartCrateEditPopup.h"
#include "gui/library/crates/GUISmartCrateRule.h"
#include "gui/library/files/GUIFinder.h"
#include "gui/library/files/GUIFinderElement.h"
#include "gui/library/history/GUISongReviewManager.h"
#include "gui/library/history/GUISongReviewRows.h"
#include "gui/toolkit/GUIEditBox.h"
#include "gui/toolkit/GUIMessageBox.h"
#include "gui/toolkit/GUIPopupMenu.h"
#include "library/EntryDataTable.h"
#include "library/SmartCrate.h"
#include "library/SmartCrateManager.h"
#include "library/LibraryContainer.h"
#include "gui/library/table/GUIEntryData.h"
#include "gui/toolkit/KeyboardFocusManager.h"
#include "gui/toolkit/LayoutElementLookup.h"
#include "library/songs/SongInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

// "<deck>:<path>[:play]" into its parts; false for anything else.
bool ParseLoadRequest(const std::string& text, int& deck, std::string& path, bool& play)
{
    // Only the first colon separates the deck from the path, so later colons stay in the path:
    // "0:/m/a:b.wav:play" gives deck 0, path "/m/a:b.wav" and play set.
    const size_t colon = text.find(':');
    // The deck number has one or two digits. A colon at index 0 means there is no number, and one
    // past index 2 means there are too many characters in front of it.
    if (colon == 0 || colon == std::string::npos || colon > 2)
        return false;
    // Checking each character keeps signs, spaces and letters away from atoi, which would
    // otherwise turn text it can't read into deck 0. A drive path such as "C:/a.wav" without a
    // deck is turned down here because 'C' is no digit.
    for (size_t i = 0; i < colon; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    deck = std::atoi(text.substr(0, colon).c_str());
    path = text.substr(colon + 1);
    play = false;
    const std::string suffix = ":play";
    // The size test comes first so that the subtraction can't wrap below zero. It is strict, so
    // cutting off the suffix leaves at least one character of path.
    if (path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
        path.resize(path.size() - suffix.size());
        play = true;
    }
    return !path.empty();
}

} // namespace

namespace {

void LoadOneDeck(const std::string& request)
{
    int deck = 0;
    std::string path;
    bool play = false;
    // The deck is compared only after a successful parse, as the || stops at the first failure.
    // Decks count from 0, so with two decks "1:/a.wav" is accepted and "2:/a.wav" is reported and
    // dropped. The digits-only rule in ParseLoadRequest means no lower bound is needed.
    if (!ParseLoadRequest(request, deck, path, play) || deck >= gDeckManager->GetDeckCount()) {
        std::fprintf(stderr, "TARVEX_LOAD_DECK: expected <deck>:<path>[:play]\n");
        return;
    }
    // Passing an error_code picks the overload of absolute that reports a failure through its
    // argument instead of throwing. The code itself isn't looked at.
    std::error_code ignored;
    // A relative path is resolved against the current working directory, so the song gets a full
    // path wherever the program was started.
    const std::u16string wide = PathFromBytes(std::filesystem::absolute(path, ignored).string());
    CSongInfo* song = CreateSongInfoForPath(0, wide.c_str(), false);
    if (song == nullptr) {
        std::fprintf(stderr, "TARVEX_LOAD_DECK: %s: not a supported file\n", path.c_str());
        return;
    }
    // This reference is held for the length of the function. It keeps the pointer valid for the
    // comparison after the load, whatever the deck does with the song, and is paired with the
    // Release at the end. A return added in between would have to release it too.
    song->AddRef();
    gDeckManager->LoadSongToDeck(deck, song, nullptr, true);
    // Play starts only if the deck now holds this very song. Without the comparison, a load that
    // didn't take effect would start whatever the deck had before.
    if (play && gDeckManager->GetSong(deck) == song)
        if (CTurntableDecoder* engine = gDeckManager->GetEngine(deck))
            engine->TogglePlay(EPlay::kPlay, ERamp::kRamped);
    song->Release();
}

} // namespace

void LoadDeckFromEnvironment()
{
    // An unset variable, an empty one and a missing deck manager all end the call silently. The
    // deck manager therefore has to exist before this is called, because nothing here tries again
    // later.
    const char* request = std::getenv("TARVEX_LOAD_DECK");
    if (request == nullptr || *request == '\0' || gDeckManager == nullptr)
        return;
    // One request per line.
    const std::string text = request;
    size_t start = 0;
    // With "0:a\n1:b" (7 characters) the first pass takes 0 to 3, the second starts at 4, finds no
    // newline and takes 4 to 7, and start becomes 8, which ends the loop. The + 1 is what moves
    // past size() after the last line.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        // Empty lines, including the one after a trailing newline, are skipped here, so they don't
        // cause a format message from LoadOneDeck.
        if (end > start)
            LoadOneDeck(text.substr(start, end - start));
        start = end + 1;
    }
}

namespace {

// The song's beat grid markers as "time:bpm" (seconds, 3 decimals) joined
// by commas; "-" without markers.
std::string DescribeGrid(CSongInfo* song)
{
    std::string text;
    // The holder and the grid can each be missing, and both cases read as "-". From a successful
    // Lock on there is one way out, through Unlock below, so an early return added in the loop
    // would leave the grid locked.
    CBeatGridHolder* holder = GetSongBeatGridHolder(song);
    CBeatGrid* grid = holder != nullptr ? holder->Lock() : nullptr;
    if (grid == nullptr)
        return "-";
    for (const CBeatGridMarker* marker = grid->First(); marker; marker = grid->Next(marker)) {
        char entry[64];
        // The comma goes in front of an entry once text has content, so none is left over at the
        // end. Markers at 0.5 s with 120 and at 32.5 s with 128 give
        // "0.500:120.000,32.500:128.000".
        std::snprintf(entry, sizeof entry, "%s%.3f:%.3f", text.empty() ? "" : ",", marker->time, marker->bpm);
        text += entry;
    }
    holder->Unlock();
    return text.empty() ? "-" : text;
}

} // namespace

std::string DescribeDeckSongs()
{
    std::string text;
    if (gDeckManager == nullptr)
        return text;
    for (int32_t deck = 0; deck < gDeckManager->GetDeckCount(); ++deck) {
        CSongInfo* song = gDeckManager->GetSong(deck);
        CTurntableDecoder* engine = gDeckManager->GetEngine(deck);
        const std::string path = song ? WideToUtf8(song->GetPath()) : std::string("-");
        char position[32];
        // An engine without a song counts as position 0, so an empty deck reads the same whatever
        // its engine would answer.
        std::snprintf(position, sizeof position, "%.3f", engine && song ? engine->GetPlayPosition() : 0.0);
        // The loop text brings its own leading tab, which is why it is joined directly to the
        // position below. The preset stands for a deck with no song or no engine: both points
        // -1.000 and the loop inactive.
        char loop[96] = "\t-1.000\t-1.000\t0";
        if (engine != nullptr && song != nullptr)
            std::snprintf(loop, sizeof loop, "\t%.3f\t%.3f\t%d", engine->GetLoopInMs(), engine->GetLoopOutMs(),
                          engine->IsLoopActive() ? 1 : 0);
        text += "#deck " + std::to_string(deck) + "\t" + path + "\t" + position + loop + "\n";
        const bool playing = engine && song && !engine->IsStopped();
        text += "#state " + std::to_string(deck) + "\t" + (playing ? "playing" : "stopped") + "\n";
        // The sync mode belongs to the engine, so this record appears for an empty deck too, with
        // a tempo of 0.000. The analysis and grid records below need a song and are left out
        // without one.
        if (engine != nullptr) {
            char sync[64];
            std::snprintf(sync, sizeof sync, "%d\t%.3f", static_cast<int>(engine->GetSyncMode()),
                          song ? engine->GetEffectiveBPM() : 0.0);
            text += "#sync " + std::to_string(deck) + "\t" + sync + "\n";
        }
        if (song != nullptr) {
            char analysis[64];
            std::snprintf(analysis, sizeof analysis, "%d\t%d\t%.3f", song->IsOverviewComplete() ? 1 : 0,
                          song->HasAutoGain() ? 1 : 0, song->GetBpm());
            text += "#analysis " + std::to_string(deck) + "\t" + analysis + "\n";
            text += "#grid " + std::to_string(deck) + "\t" + DescribeGrid(song) + "\n";
        }
    }
    return text;
}

std::string DescribeReadouts()
{
    // In this function a dynamic_cast does two checks at once: it gives null both when no element
    // has the name and when the element is of another type. Either way the record is left out, so
    // a missing tag means the control wasn't found, not that it is empty or off.
    std::string text;
    // The recording panel's elapsed time in milliseconds.
    for (const char* name : {"Mic Display Time"})
        if (auto* time = dynamic_cast<CGUIDisplayTime*>(FindLayoutElement(Utf8ToWide(name))))
            text += "#text " + std::string(name) + "\t" + std::to_string(std::lround(time->GetTime())) + "\n";
    // The setup screen's firmware rows.
    for (const char* name : {"Firmware Version", "Firmware Status"})
        if (auto* box = dynamic_cast<CGUIMessageBox*>(FindLayoutElement(Utf8ToWide(name))))
            text += "#text " + std::string(name) + "\t" + WideToUtf8(box->GetMessage()) + "\n";
    // The deck letter is the end of each layout name built in this loop, for example "BPM Display
    // A" or "Marker Control B".
    for (const char* deck : {"A", "B"}) {
        for (const char* readout : {"Info Display ", "Artist Display ", "BPM Display ", "Key Display "}) {
            const std::string name = std::string(readout) + deck;
            CGUIElement* element = FindLayoutElement(Utf8ToWide(name));
            std::u16string shown;
            // The two display types are asked for their text in different ways, so the type
            // decides which branch runs, not the name. A key is cut to its first three characters,
            // and a display without a key gives an empty text, which still gets a record. Anything
            // else moves on to the next readout without one.
            if (auto* info = dynamic_cast<CGUIInfoDisplay*>(element))
                shown = info->ValueText();
            else if (auto* key = dynamic_cast<CGUIKeyInfoDisplay*>(element))
                shown = key->HasKey() ? key->GetKeyText().substr(0, 3) : u"";
            else
                continue;
            text += "#text " + name + "\t" + WideToUtf8(shown) + "\n";
        }
        const std::string row = std::string("Marker Control ") + deck;
        if (auto* marker = dynamic_cast<CGUIMarker*>(FindLayoutElement(Utf8ToWide(row)))) {
            const CGUIDisplayTime* time = marker->GetTimeDisplay();
            const CBigRect r = marker->GetSwatchRect();
            const CBigRect t = time->GetRect();
            const CBigRect p = marker->GetPlayButton()->GetRect();
            const CBigRect a = marker->GetAddDeleteButton()->GetRect();
            char line[300];
            // The fields are the time or "-", the swatch colour, the swatch rectangle, the time
            // display's rectangle and background, the play and add/delete buttons' rectangles, and
            // a shown flag that needs both IsVisible and IsShown. Colours are padded to six hex
            // digits, so 0xFF00 prints as 00FF00. The c_str() is used inside the same call because
            // a temporary string lives only until the end of the statement.
            std::snprintf(line, sizeof line,
                          "\t%s\t%06X\t%d %d %d %d\t%d %d %d %d\t%06X\t%d %d %d %d\t%d %d %d %d\t%d\n",
                          time->IsTimeShown() ? CGUIDisplayTime::FormatTime(time->GetTime(), time->GetFormat()).c_str()
                                              : "-",
                          marker->GetSwatchColor(), r.left, r.top, r.right, r.bottom, t.left, t.top, t.right, t.bottom,
                          time->GetBackground(), p.left, p.top, p.right, p.bottom, a.left, a.top, a.right, a.bottom,
                          marker->IsVisible() && marker->IsShown() ? 1 : 0);
            text += "#marker " + row + line;
        }
        // The loop length buttons take their names from the auto loop manager, so a change to its
        // lengths carries over here. The rest are listed by hand and must match the layout's
        // names. A name without a matching button drops its record without a message.
        std::vector<std::string> buttons;
        for (int32_t i = 0; i < CGUIAutoLoopManager::kLengthCount; ++i)
            buttons.push_back(WideToUtf8(CGUIAutoLoopManager::LengthName(i)));
        for (const char* other : {"Loop Roll Button", "Autoplay Button", "Hot Cue 1 Button", "Hot Cue 2 Button",
                                  "Hot Cue 3 Button", "Hot Cue 4 Button", "Hot Cue 5 Button"})
            buttons.push_back(other);
        for (const std::string& stem : buttons) {
            // The two flags in the record are on and disabled, in that order.
            const std::string name = stem + " " + deck;
            if (auto* button = dynamic_cast<CGUIButton*>(FindLayoutElement(Utf8ToWide(name))))
                text += "#button " + name + "\t" + (button->IsOn() ? "1" : "0") + "\t" +
                        (button->IsDisabled() ? "1" : "0") + "\n";
        }
    }
    // The sample player's slots: song and state, title readout, play light
    // and progress.
    for (int32_t slot = 0; gSamplePlayerManager != nullptr && slot < gSamplePlayerManager->GetSlotCount(); ++slot) {
        // A slot may have no component. It then still gets its slot record, with "-" and
        // "stopped", so the number of these records equals the slot count.
        const CSamplePlayerComponent* component = gSamplePlayerManager->GetSlot(slot);
        CSongInfo* song = component ? component->GetSong() : nullptr;
        // Slots count from 0 in the manager but from 1 in the layout and in the records: slot 0 is
        // "Sample Player Info 1".
        const std::string number = std::to_string(slot + 1);
        text += "#slot " + number + "\t" + (song ? WideToUtf8(song->GetPath()) : std::string("-")) + "\t" +
                (component && component->IsPlaying() ? "playing" : "stopped") + "\n";
        // Unlike the other text records, this one has a third field, the display's error state.
        if (auto* info = dynamic_cast<CGUIInfoDisplay*>(FindLayoutElement(Utf8ToWide("Sample Player Info " + number))))
            text += "#text Sample Player Info " + number + "\t" + WideToUtf8(info->ValueText()) + "\t" +
                    std::to_string(info->GetErrorState()) + "\n";
        // The fixed 0 fills the place of the disabled flag, so the record has the same fields as
        // the deck buttons' records. The button's real disabled state isn't read.
        if (auto* button = dynamic_cast<CGUIButton*>(FindLayoutElement(Utf8ToWide("Sample Player Play " + number))))
            text += "#button Sample Player Play " + number + "\t" + (button->IsOn() ? "1" : "0") + "\t0\n";
        if (auto* bar =
                dynamic_cast<CGUIProgressBar*>(FindLayoutElement(Utf8ToWide("Sample Player Progress Bar " + number)))) {
            char progress[32];
            std::snprintf(progress, sizeof progress, "%.4f", bar->GetProgress());
            text += "#progress Sample Player Progress Bar " + number + "\t" + progress + "\n";
        }
    }
    return text;
}

namespace {

std::string RectText(const CBigRect& r)
{
    // The order is left, top, right, bottom, so the last two numbers are edges, not a width and a
    // height.
    return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) + " " +
           std::to_string(r.bottom);
}

// The smart crate editor while it is open: its rectangle and check boxes,
// its buttons, and each rule row with the rectangles of its controls.
std::string DescribeSmartCrateEditor()
{
    // A missing manager, no editor, an editor of another type and a closed one all give an empty
    // string, which adds nothing when DescribeLibrary appends it.
    CSmartCrateManager* manager = GetSmartCrateManager();
    auto* editor = manager ? dynamic_cast<CGUISmartCrateEditPopup*>(manager->GetEditor()) : nullptr;
    if (!editor || !editor->IsOpen())
        return std::string();
    // After the rectangle come the number of rules, the match-all flag and the live-update flag.
    std::string text = "#editor\t" + RectText(editor->GetRect()) + "\t" + std::to_string(editor->GetRows().size()) +
                       "\t" + (editor->GetMatchAllBox()->IsOn() ? "1" : "0") + "\t" +
                       (editor->GetLiveUpdateBox()->IsOn() ? "1" : "0") + "\n";
    // The two check boxes are listed with the buttons so that their rectangles are reported as
    // well; their states are in the record above.
    const std::pair<const char*, CGUIElement*> buttons[] = {
        {"Add Rule", editor->GetAddRuleButton()}, {"Save", editor->GetSaveButton()},
        {"Cancel", editor->GetCancelButton()},    {"Match All", editor->GetMatchAllBox()},
        {"Live Update", editor->GetLiveUpdateBox()}};
    for (const auto& [name, button] : buttons)
        text += std::string("#editorbutton\t") + name + "\t" + RectText(button->GetRect()) + "\n";
    // Each rule gives three texts, then the plain rectangles of the field menu, the operator menu
    // and the value box. The two menus' clamped rectangles come last, so both forms can be
    // compared.
    for (const auto& row : editor->GetRows())
        text += "#rule\t" + WideToUtf8(row->FieldText()) + "\t" + WideToUtf8(row->OperatorText()) + "\t" +
                WideToUtf8(row->ValueText()) + "\t" + RectText(row->GetFieldMenu()->GetRect()) + "\t" +
                RectText(row->GetOperatorMenu()->GetRect()) + "\t" + RectText(row->GetValueBox()->GetRect()) + "\t" +
                RectText(row->GetFieldMenu()->GetClampedRect()) + "\t" +
                RectText(row->GetOperatorMenu()->GetClampedRect()) + "\n";
    return text;
}

// The history view's shown rows while the history panel is open: kind (1
// entry, 2 session, 3 period), the name (an entry's title), the played
// mark, the selected flag and the window rectangle clipped to the view.
std::string DescribeHistory(CGUILibraryContainer& area)
{
    CGUISongReviewManager* view = area.GetHistoryView();
    if (!view || !area.IsHistoryPanelOpen())
        return std::string();
    const CBigRect clip = view->GetViewRect();
    const auto& rows = view->VisibleRows();
    std::string text;
    // At most 200 rows are written, which bounds the size of the text for a long history.
    for (size_t i = 0; i < rows.size() && i < 200; ++i) {
        CEntry* item = rows[i]->GetEntry();
        const int32_t kind = rows[i]->GetRowKind();
        // The name sits in a different column for each kind of row. Every kind other than 2 and 3
        // falls back to the title.
        const ColumnId column = kind == 3 ? kColumnPeriodName : kind == 2 ? kColumnSessionName : kColumnTitle;
        const char16_t* name = item ? item->GetText(column) : nullptr;
        CBigRect r;
        view->GetCellRect(static_cast<int32_t>(i), r);
        // Taking the larger left and top and the smaller right and bottom intersects the row with
        // the view. In a view from 100 to 500, a row from 480 to 520 is reported as 480 to 500. A
        // row wholly below, from 520 to 560, comes out as 520 to 500, so a top beyond the bottom
        // marks a row that is out of sight. The played test runs only for entries.
        text += "#historyrow\t" + std::to_string(kind) + "\t" + (name ? WideToUtf8(name) : std::string("-")) + "\t" +
                (kind == 1 && IsHistoryEntryPlayed(item) ? "1" : "0") + "\t" + (rows[i]->IsSelected() ? "1" : "0") +
                "\t" + std::to_string(std::max(clip.left, r.left)) + " " + std::to_string(std::max(clip.top, r.top)) +
                " " + std::to_string(std::min(clip.right, r.right)) + " " +
                std::to_string(std::min(clip.bottom, r.bottom)) + "\n";
    }
    return text;
}

} // namespace

std::string DescribeLibrary()
{
    // Without the main library or its view the whole report is empty. That includes the history
    // and the smart crate editor, which are appended only at the very end.
    auto* area = dynamic_cast<CGUILibraryContainer*>(FindLayoutElement(u"Main Library"));
    CGUISongContainer* view = area ? area->GetLibraryView() : nullptr;
    if (view == nullptr)
        return std::string();
    CGUIElement* focus = gKeyboardFocusManager ? gKeyboardFocusManager->GetKeyboardFocusElement() : nullptr;
    // "-" means that nothing has the keyboard focus, "?" that the focused element has no id. The
    // track list is recognised by its pointer and gets a fixed name, whatever its id is.
    std::string focusName = "-";
    if (focus == view)
        focusName = "Track List";
    else if (focus != nullptr)
        focusName = focus->GetId().empty() ? "?" : WideToUtf8(focus->GetId());
    const auto& rows = view->VisibleRows();
    // The first number counts the visible rows and the second all rows. Both are full counts,
    // while the rows that follow stop at 200: with 1500 visible rows the record says 1500 and 200
    // row records follow.
    std::string text = "#library\t" + std::to_string(rows.size()) + "\t" + std::to_string(view->AllRows().size()) +
                       "\t" + focusName + "\n";
    for (size_t i = 0; i < rows.size() && i < 200; ++i) {
        CEntry* entry = rows[i]->GetEntry();
        CSongInfo* song = entry ? entry->GetSong() : nullptr;
        // A row without an entry or a song still gets a record with "-", so the records stay in
        // step with the row indexes.
        text += "#row\t" + (song ? WideToUtf8(song->GetPath()) : std::string("-")) + "\n";
    }
    // The list the main panel shows (the selected tree row's), the side
    // panels open, the dividers' positions and the layout mode.
    if (CGUISongContainer* shown = area->GetShownView()) {
        const auto& shownRows = shown->VisibleRows();
        CLibraryContainer* selected = area->GetLibrarySelector() ? area->GetLibrarySelector()->GetSelectedContainer()
                                                                 : nullptr;
        text += "#shown\t" + std::to_string(shownRows.size()) + "\t" +
                (selected ? WideToUtf8(selected->GetName()) : std::string("-")) + "\n";
        for (size_t i = 0; i < shownRows.size() && i < 200; ++i) {
            CEntry* entry = shownRows[i]->GetEntry();
            CSongInfo* song = entry ? entry->GetSong() : nullptr;
            text += "#shownrow\t" + (song ? WideToUtf8(song->GetPath()) : std::string("-")) + "\n";
        }
        // Where its content lies (scrolled) against its view, and the
        // geometry of its rows or tiles: mode, cell width, row height,
        // cells per row, header height.
        auto rect = [](const CBigRect& r) {
            return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) + " " +
                   std::to_string(r.bottom);
        };
        text += "#shownview\t" + rect(shown->GetRect()) + "\t" + rect(shown->GetViewRect()) + "\t" +
                std::to_string(shown->GetLayoutMode()) + "\t" + std::to_string(shown->GetCellWidth()) + "\t" +
                std::to_string(shown->GetRowHeight()) + "\t" + std::to_string(shown->GetCellsPerRow()) + "\t" +
                std::to_string(shown->GetHeaderHeight()) + "\n";
    }
    // The prepare list's rows.
    if (CGUISongContainer* prepare = area->GetPrepareList()) {
        const auto& prepareRows = prepare->VisibleRows();
        text += "#prepare\t" + std::to_string(prepareRows.size()) + "\n";
        for (size_t i = 0; i < prepareRows.size() && i < 200; ++i) {
            CEntry* entry = prepareRows[i]->GetEntry();
            CSongInfo* song = entry ? entry->GetSong() : nullptr;
            text += "#preparerow\t" + (song ? WideToUtf8(song->GetPath()) : std::string("-")) + "\n";
        }
    }
    text += std::string("#panels\t") + (area->IsFilesPanelOpen() ? "files" : "-") + "\t" +
            (area->IsHistoryPanelOpen() ? "history" : "-") + "\t" + (area->IsPreparePanelOpen() ? "prepare" : "-") +
            "\t" + (area->IsHardwarePanelOpen() ? "hardware" : "-") + "\t" +
            std::to_string(area->GetVerticalDividerPosition()) + "\t" +
            std::to_string(area->GetHorizontalDividerPosition()) + "\t" + std::to_string(area->GetLayoutMode()) + "\n";
    // The library view's columns (id:width:fixed), its sort column and
    // direction; the layout mode (-1 without its manager), font size and art
    // size step.
    if (CEntryDataTable* model = view->GetModel()) {
        // Each column ends with a space, the last one too, so a reader splitting this field on
        // spaces must expect an empty piece at the end.
        text += "#columns\t";
        for (const EntryDataColumnPtr& column : model->GetColumns())
            text += std::to_string(column->id) + ":" + std::to_string(column->width) + ":" +
                    (column->fixed ? "1" : "0") + " ";
        text += "\t" + std::to_string(model->GetSortColumn()) + "\t" + (model->IsSortDescending() ? "1" : "0") + "\n";
    }
    // The message carries the address of this local, so the answer has to be written before
    // SendInternalMessage returns. The -1 stays if nobody fills it in, which tells an unanswered
    // request from a mode of 0.
    int32_t mode = -1;
    SendInternalMessage(kGetLibraryLayoutMode, &mode, nullptr);
    text += "#librarylayout\t" + std::to_string(mode) + "\t" + std::to_string(GetLibraryFontSize()) + "\t" +
            std::to_string(GetLibraryAlbumArtSize()) + "\n";
    // The crate tree's visible rows, their window rectangles clipped to
    // the tree's view.
    if (CGUILibrarySelector* tree = area->GetLibrarySelector()) {
        // Row rectangles are relative to the tree's content, so the content's origin is added
        // before clipping to the view. With the content's top at 60, a view from 100 to 400 and a
        // row from 20 to 44, the row lies at 80 to 104 and is reported as 100 to 104.
        const CBigRect content = tree->GetRect();
        const CBigRect view = tree->GetViewRect();
        for (CGUILibrarySelectorElement* row : tree->VisibleRows()) {
            const CBigRect r = row->GetRect();
            CLibraryContainer* container = row->GetContainer();
            const int32_t left = std::max(view.left, content.left + r.left);
            const int32_t right = std::min(view.right, content.left + r.right);
            const int32_t top = std::max(view.top, content.top + r.top);
            const int32_t bottom = std::min(view.bottom, content.top + r.bottom);
            text += "#crate\t" + std::to_string(row->GetVisibleIndex()) + "\t" + std::to_string(row->GetDepth()) + "\t" +
                    (container ? WideToUtf8(container->GetName()) : std::string("-")) + "\t" +
                    (row->IsSelected() ? "1" : "0") + "\t" + std::to_string(left) + " " + std::to_string(top) + " " +
                    std::to_string(right) + " " + std::to_string(bottom) + "\n";
            // A smart crate's record follows directly after its crate record and repeats the name,
            // adding the number of songs GetCount gives. Ordinary crates fail the cast and get
            // none.
            if (auto* smart = container ? dynamic_cast<CSmartCrate*>(container->GetSongList()) : nullptr)
                text += "#smartcrate\t" + WideToUtf8(container->GetName()) + "\t" + std::to_string(smart->GetCount()) +
                        "\n";
        }
    }
    // The files panel's columns (window rectangles clipped to its view,
    // the current row, the current column flag) and their rows' names.
    if (CGUIFinder* finder = area->GetFinder()) {
        const CBigRect view = finder->GetViewRect();
        // A level needs both its column and its selection. If either is missing the level is
        // skipped, but later ones keep their own numbers, so the numbers may have gaps.
        for (int32_t level = 0; level < finder->GetColumnCount(); ++level) {
            CGUIFinderElement* column = finder->GetColumn(level);
            CFinderSelection* selection = finder->GetSelection(level);
            if (!column || !selection)
                continue;
            const CBigRect r = column->GetViewRect();
            // These rectangles are only clipped, with no origin added as for the crate rows. The
            // last field is the top of the column's own rectangle, unclipped, next to the clipped
            // view rectangle at the front.
            text += "#findercol\t" + std::to_string(level) + "\t" + std::to_string(std::max(view.left, r.left)) + " " +
                    std::to_string(std::max(view.top, r.top)) + " " + std::to_string(std::min(view.right, r.right)) +
                    " " + std::to_string(std::min(view.bottom, r.bottom)) + "\t" +
                    std::to_string(selection->GetCurrentIndex()) + "\t" +
                    (level == finder->GetCurrentColumn() ? "1" : "0") + "\t" + std::to_string(column->GetRect().top) +
                    "\n";
            // An item that isn't there is passed over while the row number goes on counting, so
            // the number in a record is the real index in the selection and can be compared with
            // the current row above.
            for (int32_t row = 0; row < selection->GetCount() && row < 200; ++row)
                if (CFinderItem* item = selection->ItemAt(row))
                    text += "#finderrow\t" + std::to_string(level) + "\t" + std::to_string(row) + "\t" +
                            WideToUtf8(item->DisplayText()) + "\n";
        }
    }
    // Both helpers return an empty string while their panel or editor is closed, so they can be
    // appended without a test.
    return text + DescribeHistory(*area) + DescribeSmartCrateEditor();
}
