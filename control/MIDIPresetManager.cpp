/*
 * Runs the preset list of the setup screen from bus messages. OnMessage first takes over the
 * view's selection, then starts, finishes or cancels an operation; m_pending holds the one in
 * progress, and BeginOperation refuses another until EndOperation. New, Save and Save As only add
 * a row to be named, and the mapping is saved when RenameComplete handles the finished edit. The
 * rows mirror the mapping folder, so RebuildList reads it again after a file change, which also
 * drops the selection.
 */
#include "control/MIDIPresetManager.h"

#include "control/MIDIManager.h"
#include "control/MIDIMappingText.h"
#include "core/GlobalManagers.h"
#include "core/TextConversion.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The constructor registers and the destructor unregisters from this one list, so a new case in
// OnMessage also needs its id here to be delivered.
const int32_t kMessages[] = {kMidi_Presets_New,          kMidi_Presets_Load,           kMidi_Presets_Save,
                             kMidi_Presets_SaveAs,       kMidi_Presets_Rename,         kMidi_Presets_Delete,
                             kMidi_Presets_Load_Confirm_Save, kMidi_Presets_Load_Cancel_Save,
                             kMidi_Presets_Confirm_Delete, kMidi_Presets_Cancel_Delete, kMidi_Presets_Rename_Complete,
                             kMidi_Presets_Rename_Canceled, kMidi_Presets_Selection_Changed,
                             kMIDIInputDeviceConnected,  kSetupScreen, kMidiTab};

// The panel's buttons, which go off when their message arrives.
bool IsButtonMessage(int32_t id)
{
    switch (id) {
    case kMidi_Presets_New:
    case kMidi_Presets_Load:
    case kMidi_Presets_Save:
    case kMidi_Presets_SaveAs:
    case kMidi_Presets_Delete:
    case kMidi_Presets_Confirm_Delete:
    case kMidi_Presets_Cancel_Delete:
    case kMidi_Presets_Load_Confirm_Save:
    case kMidi_Presets_Load_Cancel_Save:
        return true;
    default:
        return false;
    }
}

// Read-only by the mode bits alone (root may write any file, so access()
// would call every file writable).
bool IsReadOnly(const fs::path& path)
{
    std::error_code error;
    const fs::perms perms = fs::status(path, error).permissions();
    // A file whose status cannot be read counts as writable and is listed as a user preset.
    if (error)
        return false;
    // One write bit of any class is enough: mode 0644 is a user preset, 0444 is read-only.
    return (perms & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write)) == fs::perms::none;
}

// Joins the parts without checking them; callers test the name with IsSafeMIDIMappingName and the
// folder for emptiness first.
std::u16string PresetPath(const std::u16string& folder, const std::u16string& name)
{
    return folder + u"/" + name + u".xml";
}

} // namespace

CMIDIPresetManager::CMIDIPresetManager(CMIDIManager* midi) : m_midi(midi)
{
    for (int32_t id : kMessages)
        RegisterMessageReceiver(id, this);
}

CMIDIPresetManager::~CMIDIPresetManager()
{
    for (int32_t id : kMessages)
        UnregisterMessageReceiver(id, this);
}

CMIDIManager* CMIDIPresetManager::Midi() const
{
    // The global manager is looked up at each call, so it may appear or go away after
    // construction; callers must handle null.
    return m_midi ? m_midi : gMIDIManager.load();
}

// Zero means that nothing is pending. While a delete waits for its confirmation, for example, New
// is refused here and OnMessage swallows the message without adding a row.
bool CMIDIPresetManager::BeginOperation(int32_t id)
{
    if (m_pending != 0)
        return false;
    m_pending = id;
    return true;
}

// The view is not owned, so it has to outlive its use here or be replaced with null first.
void CMIDIPresetManager::SetView(IMIDIPresetView* view)
{
    m_view = view;
    ShowRows();
}

void CMIDIPresetManager::ShowRows(bool editSelected)
{
    if (m_view)
        m_view->ShowRows(*this, editSelected);
}

bool CMIDIPresetManager::OnMessage(int32_t id, void* data, void*)
{
    if (m_view) {
        if (IsButtonMessage(id))
            m_view->SwitchButtonOff(id);
        // The list's own selection is the one the user sees.
        if (id != kSetupScreen && id != kMidiTab && id != kMIDIInputDeviceConnected)
            Select(m_view->SelectedIndex());
    }
    switch (id) {
    case kSetupScreen:
        RebuildList();
        return true;
    case kMidiTab: {
        // The number travels in the data pointer itself, so null data reads as 0 and also focuses
        // the list.
        const intptr_t value = reinterpret_cast<intptr_t>(data);
        if ((value == 0 || value == 1) && m_view)
            m_view->FocusList();
        return false; // the setup screen's tabs switch on it too
    }
    case kMidi_Presets_New:
        if (BeginOperation(id))
            NewPreset();
        return true;
    case kMidi_Presets_Load:
        if (BeginOperation(id)) {
            // A load finishes within this message, so the operation ends here even when no row is
            // selected.
            if (m_selected >= 0)
                LoadSelectedPreset();
            EndOperation();
            UpdatePresetDisplay();
        }
        return true;
    case kMidi_Presets_Save:
    case kMidi_Presets_SaveAs:
        if (BeginOperation(id)) {
            SaveAsNewPreset();
            if (id == kMidi_Presets_Save)
                UpdatePresetDisplay();
        }
        return true;
    case kMidi_Presets_Rename:
        // Only marks the rename as pending. RenameComplete and RenameCanceled read this id to tell
        // an existing file's row from a newly added one.
        BeginOperation(id);
        return true;
    case kMidi_Presets_Delete:
        if (BeginOperation(id))
            ConfirmDelete();
        return true;
    case kMidi_Presets_Confirm_Delete:
        // The type is tested again because the selection was just taken from the view. A read-only
        // row or an unsafe name leaves the files alone, but the operation and the confirmation
        // still end below.
        if (m_selected >= 0 && m_rows[m_selected].preset.type == CMIDIPresetInfo::kUser &&
            IsSafeMIDIMappingName(m_rows[m_selected].preset.name)) {
            const std::u16string folder = GetMIDIMappingFolder(false);
            std::error_code error;
            if (!folder.empty())
                fs::remove(WideToUtf8(PresetPath(folder, m_rows[m_selected].preset.name)), error);
            RebuildList();
        }
        EndOperation();
        m_confirmShown = false;
        // The same message carries 1 when the confirmation opens and null when it closes, in step
        // with m_confirmShown.
        SendInternalMessage(kMidi_Presets_Confirm_Delete_Message, nullptr, this);
        return true;
    case kMidi_Presets_Cancel_Delete:
        EndOperation();
        m_confirmShown = false;
        SendInternalMessage(kMidi_Presets_Confirm_Delete_Message, nullptr, this);
        return true;
    case kMidi_Presets_Rename_Complete:
        // The edited text must reach the row first, since RenameComplete takes the new name from
        // there.
        if (m_view && m_selected >= 0)
            SetRowText(m_selected, m_view->RowText(m_selected));
        RenameComplete();
        return true;
    case kMidi_Presets_Rename_Canceled:
        RenameCanceled();
        return true;
    case kMidi_Presets_Selection_Changed:
        UpdatePresetDisplay();
        return true;
    case kMidi_Presets_Load_Confirm_Save:
        SendInternalMessage(kMidi_Presets_Confirm_Load_Message, nullptr, this);
        SaveAsNewPreset();
        UpdatePresetDisplay();
        return true;
    case kMidi_Presets_Load_Cancel_Save:
        LoadSelectedPreset();
        SendInternalMessage(kMidi_Presets_Confirm_Load_Message, nullptr, this);
        m_clearOnName = false;
        EndOperation();
        return true;
    case kMIDIInputDeviceConnected:
        return true;
    default:
        return false;
    }
}

void CMIDIPresetManager::RebuildList()
{
    m_rows.clear();
    m_selected = -1;
    const std::u16string folder = GetMIDIMappingFolder(false);
    std::error_code error;
    if (!folder.empty()) {
        // With the error_code overload, a folder that cannot be opened gives an end iterator, and
        // the list stays empty.
        for (const auto& entry : fs::directory_iterator(WideToUtf8(folder), error)) {
            std::error_code kindError;
            // The extension is compared exactly, so "a.XML" is not listed; "a.b.xml" is listed as
            // "a.b".
            if (!entry.is_regular_file(kindError) || entry.path().extension() != ".xml")
                continue;
            const std::u16string name = PathFromBytes(entry.path().stem().string());
            if (name.empty() || name == kAutoSaveMappingName)
                continue;
            SRow row;
            row.text = name;
            row.preset.name = name;
            if (IsReadOnly(entry.path())) {
                row.colour = kReadOnlyColour;
                row.editable = false;
                row.preset.type = CMIDIPresetInfo::kReadOnly;
            }
            m_rows.push_back(std::move(row));
        }
    }
    UpdatePresetDisplay();
}

void CMIDIPresetManager::UpdatePresetDisplay()
{
    for (auto& row : m_rows)
        row.colour = row.preset.type == CMIDIPresetInfo::kReadOnly ? kReadOnlyColour : kUserColour;
    if (m_view)
        m_view->SetCurrentPresetText(u""); // no preset is current
    // The inline edit opens only for a selected row that is being named; RebuildList has cleared
    // the selection by now, so its refresh opens none.
    ShowRows(m_naming && m_selected >= 0);
}

// Tries the numbers in order and returns the first gap: with rows "user1" and "user3" the result
// is "user2", and with the prefix "X" it would be "X_user1". Only the rows are searched, which is
// why AddRowToName also asks the folder.
std::u16string CMIDIPresetManager::UniqueUserPresetName(const std::u16string& prefix) const
{
    for (int i = 1; i <= 999; ++i) {
        const std::u16string name =
            (prefix.empty() ? std::u16string() : prefix + u"_") + u"user" + Utf8ToWide(std::to_string(i));
        const bool taken = std::any_of(m_rows.begin(), m_rows.end(), [&](const SRow& row) {
            return (row.preset.type == CMIDIPresetInfo::kUser || row.preset.type == CMIDIPresetInfo::kReadOnly) &&
                   row.preset.name == name;
        });
        if (!taken)
            return name;
    }
    return {};
}

// Looks in the folder rather than in the rows, so it also sees files added since the last rebuild.
// A missing or unreadable folder counts as having no such file.
bool CMIDIPresetManager::IsExistingPresetFile(const std::u16string& name)
{
    const std::u16string folder = GetMIDIMappingFolder(false);
    if (folder.empty())
        return false;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(WideToUtf8(folder), error))
        if (entry.path().extension() == ".xml" && PathFromBytes(entry.path().stem().string()) == name)
            return true;
    return false;
}

void CMIDIPresetManager::NewPreset()
{
    AddRowToName();
    m_clearOnName = true; // the completion saves an empty mapping
    UpdatePresetDisplay();
}

void CMIDIPresetManager::SaveAsNewPreset()
{
    AddRowToName(); // the completion saves the current mapping
    UpdatePresetDisplay();
}

void CMIDIPresetManager::AddRowToName()
{
    const std::u16string name = UniqueUserPresetName(u"");
    // With no free name, or one that is already a file, the operation is released at once;
    // otherwise it stays pending until the naming is completed or canceled.
    if (name.empty() || IsExistingPresetFile(name)) {
        EndOperation();
        return;
    }
    SRow row;
    row.text = name;
    row.preset.name = name;
    m_rows.push_back(std::move(row));
    m_selected = static_cast<int>(m_rows.size()) - 1;
    m_naming = true;
}

void CMIDIPresetManager::SetRowText(int index, const std::u16string& text)
{
    // Read-only rows ignore the edit and keep their file name as text.
    if (index >= 0 && index < static_cast<int>(m_rows.size()) && m_rows[index].editable)
        m_rows[index].text = text;
}

void CMIDIPresetManager::ConfirmDelete()
{
    const std::u16string text =
        m_selected >= 0 ? u"delete '" + m_rows[m_selected].preset.name + u"' ?" : std::u16string();
    // Only user presets can be confirmed. Without a view the text counts as accepted, but a view
    // that has nowhere to show it ends the operation, as no answer could follow.
    if (m_selected >= 0 && m_rows[m_selected].preset.type == CMIDIPresetInfo::kUser &&
        (!m_view || m_view->SetConfirmDeleteText(text))) {
        m_confirmText = text;
        m_confirmShown = true;
        SendInternalMessage(kMidi_Presets_Confirm_Delete_Message, reinterpret_cast<void*>(intptr_t{1}), this);
    } else {
        EndOperation();
    }
}

void CMIDIPresetManager::RenameComplete()
{
    if (m_selected < 0) {
        m_naming = false;
        EndOperation();
        return;
    }
    SRow& row = m_rows[m_selected];
    // A copy, because RebuildList destroys the row while the name is still needed to find the
    // renamed preset.
    const std::u16string newName = row.text;
    const std::u16string folder = GetMIDIMappingFolder(true);
    const bool usable = IsSafeMIDIMappingName(newName) && newName != kAutoSaveMappingName && !folder.empty();
    if (m_pending == kMidi_Presets_Rename) {
        // The existing-file test matters because a rename may silently replace its target. It also
        // makes a rename to the unchanged name do nothing.
        if (usable && row.preset.type == CMIDIPresetInfo::kUser && !IsExistingPresetFile(newName) &&
            IsSafeMIDIMappingName(row.preset.name)) {
            std::error_code error;
            fs::rename(WideToUtf8(PresetPath(folder, row.preset.name)), WideToUtf8(PresetPath(folder, newName)),
                       error);
            if (!error)
                row.preset.SetName(newName);
        }
        m_naming = false;
        UpdatePresetDisplay();
        RebuildList();
        // The rebuild cleared the selection and may list the files in another order, so the preset
        // is found again by its name.
        for (size_t i = 0; i < m_rows.size(); ++i)
            if (m_rows[i].preset.name == newName)
                m_selected = static_cast<int>(i);
        EndOperation();
        ShowRows();
        return;
    }
    // A new row is being named.
    if (!usable || IsExistingPresetFile(newName)) {
        // The new row has no file yet, so dropping it from the list is enough; the row reference
        // is invalid from here on.
        m_rows.erase(m_rows.begin() + m_selected);
        m_selected = -1;
        m_naming = false;
        EndOperation();
        ShowRows();
        return;
    }
    // The clear has to come before the save: New then stores an empty mapping, while Save As
    // leaves the flag unset and stores the current one.
    if (m_clearOnName && Midi()) {
        Midi()->ClearAllMappings();
        m_clearOnName = false;
    }
    row.preset.SetName(newName);
    if (Midi())
        Midi()->SaveMappingAs(newName);
    m_naming = false;
    UpdatePresetDisplay();
    // Replaces the provisional row with what the folder holds, so the preset stays listed only if
    // its file is there.
    RebuildList();
    EndOperation();
}

void CMIDIPresetManager::RenameCanceled()
{
    if (m_pending == kMidi_Presets_Rename) {
        // Reading the file names again discards the edited text.
        RebuildList();
    } else if (m_selected >= 0) {
        m_rows.erase(m_rows.begin() + m_selected);
        m_selected = -1;
    }
    m_naming = false;
    EndOperation();
    ShowRows();
}

void CMIDIPresetManager::LoadSelectedPreset()
{
    if (m_selected >= 0)
        LoadPreset(m_rows[m_selected].preset.type, m_rows[m_selected].preset.name);
}

// The current mappings are cleared before the preset is checked. An unsafe name, one over 1019
// UTF-16 units or a built-in type skips the load and returns false, yet the auto-save and the
// refresh still follow.
bool CMIDIPresetManager::LoadPreset(int32_t type, const std::u16string& name)
{
    CMIDIManager* midi = Midi();
    if (!midi)
        return false;
    midi->ClearAllMappings(); // control bindings removed, "AUTO_SAVE" written
    bool loaded = false;
    if ((type == CMIDIPresetInfo::kUser || type == CMIDIPresetInfo::kReadOnly) && name.size() <= 1019 &&
        IsSafeMIDIMappingName(name))
        loaded = midi->LoadMappingFileAll(name);
    midi->SaveMappingAs(kAutoSaveMappingName);
    UpdatePresetDisplay();
    return loaded;
}

std::atomic<CMIDIPresetManager*> gMIDIPresetManager{nullptr};

void InstallMIDIPresetManagerStep()
{
    GlobalStepHooks hooks;
    hooks.create = [](const CBigRect&) {
        gMIDIPresetManager.store(new CMIDIPresetManager());
        return true;
    };
    // The exchange publishes null before the delete starts, so code that reads the global during
    // destruction does not get the dying object.
    hooks.destroy = [] { delete gMIDIPresetManager.exchange(nullptr); };
    SetGlobalStepHooks(EGlobalStep::MIDIPresetManager, hooks);
}
