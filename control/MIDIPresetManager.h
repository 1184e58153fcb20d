#pragma once

#include "core/MessageBus.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CMIDIManager;

// A preset of the list: a user mapping file of the MIDI folder.
struct CMIDIPresetInfo {
    enum EType : int32_t { kUser = 1, kReadOnly = 2, kBuiltInFirst = 3, kBuiltInSecond = 4 };
    int32_t type = kUser;
    std::u16string name;
    void SetName(std::u16string newName) { name = std::move(newName); }
};

class CMIDIPresetManager;

// What shows the presets: the panel's list box, texts and buttons (layout
// elements, which live above this folder). The manager hands it the rows
// after every change and reads back what the user did in the list.
class IMIDIPresetView {
public:
    virtual ~IMIDIPresetView() = default;
    // The rows as the manager holds them, the selected one (-1: none), and
    // whether the selected row's inline edit opens.
    virtual void ShowRows(const CMIDIPresetManager& manager, bool editSelected) = 0;
    // The list's selection (-1: none) and a row's text after an inline edit.
    virtual int SelectedIndex() const = 0;
    virtual std::u16string RowText(int index) const = 0;
    virtual void SetCurrentPresetText(const std::u16string& text) = 0;
    // False when the panel has no confirmation text.
    virtual bool SetConfirmDeleteText(const std::u16string& text) = 0;
    // The button that sends `message` goes off.
    virtual void SwitchButtonOff(int32_t message) = 0;
    virtual void FocusList() = 0;
};

// CMIDIPresetManager: the preset panel of the setup screen: the list of
// the MIDI folder's mapping files ("AUTO_SAVE" never listed) and the New,
// Load, Save, Save As, Rename and Delete operations, driven by the panel's
// messages. It keeps the rows of the panel's list box (text, colour id,
// editable flag, preset) and the selection; the list box element shows
// them. Preset names become file names only when they are safe (no '/',
// '\\', NUL, "." or ".."), so every file stays inside the MIDI folder.
//
// Threads: GUI thread (bus delivery); the mapping operations take the MIDI
// manager's locks.
class CMIDIPresetManager : public CMessageReceiver {
public:
    static constexpr int32_t kUserColour = 34;
    static constexpr int32_t kReadOnlyColour = 39;

    struct SRow {
        std::u16string text;
        int32_t colour = kUserColour;
        bool editable = true;
        CMIDIPresetInfo preset;
    };

    // `midi` may be null (then the global MIDI manager is used).
    explicit CMIDIPresetManager(CMIDIManager* midi = nullptr);
    ~CMIDIPresetManager() override;

    bool OnMessage(int32_t id, void* data, void* sender) override;
    // The panel that shows the list (null: none); shown at once.
    void SetView(IMIDIPresetView* view);

    bool BeginOperation(int32_t id);
    void EndOperation() { m_pending = 0; }
    int32_t PendingOperation() const { return m_pending; }
    void RebuildList();
    void UpdatePresetDisplay();
    void NewPreset();
    void SaveAsNewPreset();
    void ConfirmDelete();
    void LoadSelectedPreset();
    bool LoadPreset(int32_t type, const std::u16string& name);

    // "user%d" (or "PREFIX_user%d") for 1..999 that no row carries; empty
    // when all are taken.
    std::u16string UniqueUserPresetName(const std::u16string& prefix) const;
    // A file of the MIDI folder matching "*.xml" has exactly that name
    // before its last dot.
    static bool IsExistingPresetFile(const std::u16string& name);

    // The list box: rows, selection, and the inline edit's text.
    const std::vector<SRow>& Rows() const { return m_rows; }
    int Selected() const { return m_selected; }
    void Select(int index) { m_selected = index >= 0 && index < static_cast<int>(m_rows.size()) ? index : -1; }
    void SetRowText(int index, const std::u16string& text);
    bool IsNaming() const { return m_naming; }
    // The delete confirmation's text ("delete '%s' ?") and whether it shows.
    const std::u16string& ConfirmDeleteText() const { return m_confirmText; }
    bool IsConfirmDeleteShown() const { return m_confirmShown; }

private:
    CMIDIManager* Midi() const;
    // A user row with the first free name, selected for naming.
    void AddRowToName();
    void RenameComplete();
    void RenameCanceled();
    // The view shows the rows (opening the selected row's edit).
    void ShowRows(bool editSelected = false);

    CMIDIManager* m_midi;
    IMIDIPresetView* m_view = nullptr;
    std::vector<SRow> m_rows;
    int m_selected = -1;
    int32_t m_pending = 0;
    bool m_naming = false;
    bool m_clearOnName = false;
    std::u16string m_confirmText;
    bool m_confirmShown = false;
};

// The preset manager while it exists (start-up to shutdown), else null.
extern std::atomic<CMIDIPresetManager*> gMIDIPresetManager;
// Plugs it into the start-up and shutdown order (after the MIDI manager).
void InstallMIDIPresetManagerStep();
