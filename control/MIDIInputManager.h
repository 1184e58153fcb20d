#pragma once

#include "control/MIDIMappingEntry.h"
#include "control/MIDIMessageRecord.h"
#include "core/Lock.h"
#include "core/Task.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TiXmlElement;
class CMIDIDrivableControl;

// CMIDIInputManager: the input side of the mapping of one opened MIDI input
// device. Tables say, for every channel, message kind and number, which
// screen control or which UserIO message a message drives and how its value
// is read; Dispatch turns each incoming message into a control move or a
// UserIO message. It also learns (the next moving control of the device is
// bound to the screen control the user picked) and reads and writes the
// mapping files (MIDIMappingDocument.cpp).
//
// Threads: Dispatch runs on the MIDI input thread (marked real-time: it
// allocates nothing and waits on nothing). It only *tries* the mapping
// lock; a message that meets a busy mapping is dropped. Everything else
// (load, save, learn begin/cancel, assignment, clearing, TaskStep) runs on
// the GUI thread (the built-in mapping load on the device thread) and takes
// the mapping lock outright. A save builds its text under the lock and
// writes the file after leaving it. The learn capture and the reply flags
// cross threads as atomics.
class CMIDIInputManager : public CTask {
public:
    static constexpr int kChannels = 16;
    static constexpr int kKinds = 7; // status nibble - 8
    static constexpr int kNumbers = 128;
    static constexpr int kParameterNumbers = 16384; // RPN / NRPN
    static constexpr int kMaxModifiers = 16;
    static constexpr uint32_t kDoubleClickMilliseconds = 500;
    static constexpr uint32_t kLearnQuietMilliseconds = 50;
    static constexpr size_t kSysExBufferSize = 1000;

    // Key flags of a binding (the modifier word of a control's events).
    static constexpr uint32_t kKeyShift = 0x200;
    static constexpr uint32_t kKeyAlt = 0x800;
    static constexpr uint32_t kKeyCtrl = 0x1000;

    // The bit of UserIO_MessageData::flags that marks a message as a change
    // even when its value repeats (the force flag). The explicit flag is
    // UserIO_MessageData::isAbsolute.
    static constexpr uint32_t kForceFlag = 0x1;

    // The device key of the device layer and the row name of the table.
    // The manager is not listed as a task by itself: the MIDI manager's
    // learn task (GUI thread) runs TaskStep of its managers, since managers
    // are made and destroyed on the device thread.
    CMIDIInputManager(intptr_t deviceKey, std::u16string deviceName);
    ~CMIDIInputManager() override;

    // ---- task ----
    // 1 while a learned message waits to be bound, else -1.
    float GetPriority(uint32_t now) override;
    void Run() override { TaskStep(); }
    // Binds a captured learn message once 50 ms passed since it arrived and
    // saves "AUTO_SAVE"; with `autoSaveText` the text is handed out for the
    // caller to write after leaving its locks.
    void TaskStep(std::string* autoSaveText = nullptr);
    // A device-specific step run at the start of every TaskStep (GUI
    // thread, under the MIDI manager's input list); raise GetPriority to
    // have it run.
    virtual void DeviceStep() {}

    // ---- MIDI thread ----
    // One record as the device layer hands it (time, count, bytes): a
    // system-exclusive message (0xF0 first) or three-byte channel messages.
    virtual void Dispatch(const SMIDIMessageRecord& record);
    // The same for bytes not in a record (an assembled SysEx of up to the
    // 1000-byte accumulation buffer).
    virtual void DispatchBytes(uint32_t time, const uint8_t* bytes, size_t count);

    // ---- mapping files (MIDIMappingDocument.cpp) ----
    // Loads "<MIDI folder>/<name>.xml" and reads it; true when it parsed.
    // Existing bindings stay.
    bool LoadMappingFile(const std::u16string& name);
    // Parses a document from memory and reads it; false (nothing read) when
    // it does not parse or is refused (too large or too deep).
    virtual bool LoadMappingText(const std::string& text);
    // The same for a controller's built-in mapping: its bindings are marked
    // built-in (a saved mapping writes only their named screen controls).
    bool LoadBuiltInMappingText(const std::string& text);
    // Reads the input elements of the root's children into the tables.
    virtual void ParseMappingDocument(const TiXmlElement& root);
    // The mapping as document text (under the mapping lock).
    std::string SerialiseMapping();
    // Writes the mapping to the file at `path` beside it and renames over
    // it. False, with the old file untouched, when it cannot be written.
    virtual bool SaveMapping(const std::u16string& path);
    // Saves into the MIDI folder of the main library folder as
    // "<name>.xml", creating the folder when missing.
    bool SaveMappingAs(const std::u16string& name);
    // The device-specific operation of a subclass (stops its own input
    // while the flag is set). Nothing here.
    virtual void SetInputSuspended(bool) {}

    // ---- bindings (GUI thread) ----
    void AssignLearnedMessage(CMIDIDrivableControl* control, uint32_t keyFlags, int32_t channel, int32_t kind,
                              int32_t number, std::string* autoSaveText = nullptr);
    void UnassignControl(CMIDIDrivableControl* control, uint32_t keyFlags);
    void ClearMappings();

    struct SBinding {
        int32_t kind = 0;     // 9 note, 11 control change, 14 pitch wheel; 0 none
        int32_t subKind = -1; // 0 CC, 1 RPN, 2 NRPN, -1
        int32_t channel = 0;
        int32_t number = 0;
    };
    SBinding FindControlBinding(CMIDIDrivableControl* control, uint32_t keyFlags);
    // The entry bound to the control with exactly these key flags, or null.
    // The pointer stays valid while the tables exist; read it under
    // MappingLock().
    CMIDIMappingEntry* FindControlEntry(CMIDIDrivableControl* control, uint32_t keyFlags);

    // ---- learn (GUI thread) ----
    void BeginLearn(CMIDIDrivableControl* target, uint32_t keyFlags);
    void CancelLearn();
    bool IsLearning() const { return m_learning.load(std::memory_order_acquire); }
    bool HasLearnCapture() const { return m_captured.load(std::memory_order_acquire); }

    // ---- system-exclusive replies ----
    // Arms the reply slot: the next SysEx record is kept there.
    void ArmSysExReply();
    // True once when a reply arrived; copies it out.
    bool TakeSysExReply(SMIDIMessageRecord& out);
    // The accumulation buffer the device layer fills (1000 bytes).
    uint8_t* SysExBuffer() { return m_sysExBuffer.data(); }
    size_t& SysExCount() { return m_sysExCount; }

    // Writes a serialised mapping beside `path` and renames it over it;
    // false (the old file untouched, the reason on the trace) on failure.
    static bool WriteMappingFile(const std::u16string& path, const std::string& text);

    // ---- identity ----
    // The device's interface path and whether the device layer holds it
    // (set by the device layer on its thread before the manager is used).
    std::u16string devicePath;
    std::atomic<bool> connected{false};
    intptr_t GetDeviceKey() const { return m_deviceKey; }
    const std::u16string& GetDeviceName() const { return m_deviceName; }
    bool IsMappingLoaded() const { return m_mappingLoaded.load(std::memory_order_acquire); }
    // Input elements of the documents read so far that broke a rule and
    // were skipped (the output side's elements are not counted).
    size_t SkippedElementCount() const { return m_skippedElements.load(std::memory_order_relaxed); }
    CLock& MappingLock() { return m_mappingLock; }

    // ---- tables (read under MappingLock(); tests) ----
    CMIDIMappingEntry& MainEntry(int channel, int kind, int number);
    CMIDIPadEntry& PadEntry(int channel, int number);
    CMIDIMappingEntry& PitchWheelEntry(int channel);
    // Null when the channel has no RPN / NRPN table.
    CMIDIMappingEntry* ParameterEntry(int channel, bool nrpn, int number);
    int ModifierCount() const { return m_modifierCount; }
    const std::u16string& ModifierName(int index) const;
    bool IsModifierActive(int index) const;
    // A modifier's entry of (channel, kind, number), or null.
    CMIDIMappingEntry* ModifierEntry(int index, int channel, int kind, int number);

protected:
    // One set of tables: the main one, and one per modifier.
    struct STableSet {
        STableSet();
        std::vector<CMIDIMappingEntry> main; // channel x kind x number
        std::array<CMIDIMappingEntry, kChannels> pitchWheel;
        std::vector<CMIDIPadEntry> pads; // channel x note
        CMIDIMappingEntry& At(int channel, int kind, int number)
        {
            return main[(static_cast<size_t>(channel) * kKinds + kind) * kNumbers + number];
        }
        CMIDIPadEntry& Pad(int channel, int number) { return pads[static_cast<size_t>(channel) * kNumbers + number]; }
        void ForEach(const std::function<void(CMIDIMappingEntry&)>& f);
    };
    struct SModifier {
        bool active = false;
        int32_t channel = -1;
        int32_t note = -1;
        std::u16string name;
        bool toggle = false;
        std::unique_ptr<UserIO_MessageData> message;
        std::unique_ptr<STableSet> tables;
    };

    void DispatchMessage(uint32_t time, uint8_t status, uint8_t number, uint8_t value);
    void NotePath(SMIDIDispatchedMessage& message);
    void ControlChangePath(SMIDIDispatchedMessage& message);
    void ApplyAbsolute(CMIDIMappingEntry& entry, int32_t value, int32_t range, SMIDIDispatchedMessage& message);
    void ApplyRelative(CMIDIMappingEntry& entry, bool negative, int32_t magnitude,
                       SMIDIDispatchedMessage& message);
    void SendModifierState(SModifier& modifier);
    // Calls f on every entry of every table.
    void ForEachEntry(const std::function<void(CMIDIMappingEntry&)>& f);
    std::vector<CMIDIMappingEntry>& ParameterTable(int channel, bool nrpn);
    bool LearnCapture(uint32_t time, int32_t kind, int32_t channel, int32_t number, int32_t value);

    // Document reading helpers (MIDIMappingDocument.cpp).
    // False when the element breaks a rule and is skipped.
    bool ReadModifier(const TiXmlElement& element);
    bool ReadControl(const TiXmlElement& element);

    const intptr_t m_deviceKey;
    const std::u16string m_deviceName;
    std::atomic<bool> m_mappingLoaded{false};
    bool m_readingBuiltIn = false; // GUI or device thread, during a load
    std::atomic<size_t> m_skippedElements{0};

    CLock m_mappingLock;
    STableSet m_tables;
    std::array<std::unique_ptr<std::vector<CMIDIMappingEntry>>, kChannels> m_rpn;
    std::array<std::unique_ptr<std::vector<CMIDIMappingEntry>>, kChannels> m_nrpn;
    std::array<SModifier, kMaxModifiers> m_modifiers;
    int m_modifierCount = 0;

    // Learn: set by the GUI thread, the capture by the MIDI thread.
    std::atomic<bool> m_learning{false};
    std::atomic<CMIDIDrivableControl*> m_learnTarget{nullptr};
    std::atomic<uint32_t> m_learnKeyFlags{0};
    std::atomic<uint32_t> m_capturedMessage{0}; // kind << 16 | channel << 8 | number
    std::atomic<uint32_t> m_captureTime{0};
    std::atomic<int32_t> m_learnLastValue{-1};
    std::atomic<bool> m_captured{false};

    // System-exclusive: the accumulation buffer (device layer) and the
    // reply slot (written by the MIDI thread while armed, read after ready).
    std::vector<uint8_t> m_sysExBuffer;
    size_t m_sysExCount = 0;
    SMIDIMessageRecord m_reply;
    std::atomic<bool> m_replyArmed{false};
    std::atomic<bool> m_replyReady{false};
};

// The platter type a mapping's Platter element (or the built-in mapping
// load) sets: -1 until set, 0 "Denon DN-HC4500", 1 "Vestax VCI-100". Read by
// the on-screen platter control. Any thread.
int32_t GetMIDIPlatterType();
void SetMIDIPlatterType(int32_t type);

// The default data type of a Control Change number (0..127): 2 coarse, 3
// fine, else 1.
int32_t DefaultMIDIDataType(int32_t controller);

// The folder of the user's mapping files: "MIDI" in the main library
// folder (created when `create` is set); empty without a library folder.
std::u16string GetMIDIMappingFolder(bool create);
// The automatic mapping's name.
extern const char16_t kAutoSaveMappingName[];
