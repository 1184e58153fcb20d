#pragma once

#include "control/MIDIInputManager.h"
#include "control/MIDIOutputManager.h"
#include "core/Lock.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct CHardwareControllerInfo;

// CMIDIManager: the one owner of the input and output managers of the
// opened controllers. The device layer asks it to make and destroy them
// (the class follows the controller's row of the hardware table), it loads
// each new controller's built-in mapping and announces its mode, and it is
// the entry point of the mapping operations (learn, unassign, clear, save,
// load), of output flushing and of the all-off at exit.
//
// Threads: the device thread makes, destroys and flushes managers and
// loads built-in mappings; the MIDI input thread dispatches through
// DispatchToInputManager, which holds the input lock (the list's other
// users hold it briefly; only a busy mapping drops a message); the GUI
// thread runs the mapping operations. Every walk of a list holds its lock; the input lock
// is taken before the output lock. Saves serialise under the input lock and
// write the file after leaving it.
class CMIDIManager {
public:
    static constexpr int kPendingSlots = 5;

    CMIDIManager();
    ~CMIDIManager();

    // ---- device layer ----
    CMIDIInputManager* CreateInputManager(intptr_t key, const std::u16string& name);
    // Makes the output manager of the index (or, when one exists, destroys
    // it, as the scan does for a device it finds again).
    CMIDIOutputManager* CreateOutputManager(intptr_t index, const std::u16string& name);
    void DestroyInputManager(CMIDIInputManager* manager);
    void DestroyOutputManager(CMIDIOutputManager* manager);
    CMIDIInputManager* FindInputManagerByKey(intptr_t key);
    CMIDIInputManager* FindInputManagerByName(const std::u16string& name);
    CMIDIOutputManager* FindOutputManagerByKey(intptr_t index);
    CMIDIOutputManager* FindOutputManagerByName(const std::u16string& name);
    // Runs `use` on the input manager of the device name while the input
    // list is held, so the manager cannot go away meanwhile. With `tryOnly`
    // a busy list is not waited for (the output side holds its own list and
    // must not wait for the input list). False when nothing ran.
    bool WithInputManager(const std::u16string& name, const std::function<void(CMIDIInputManager&)>& use,
                          bool tryOnly);
    int CountInputs();
    int CountOutputs();
    int CountConnectedInputs();
    int CountConnectedOutputs();
    void DestroyConnectedInputs();
    void DestroyConnectedOutputs();
    // Destroys every connected manager whose device path is none of
    // `present` (ignoring case).
    void RemoveUnlistedInputs(const std::vector<std::u16string>& present);
    void RemoveUnlistedOutputs(const std::vector<std::u16string>& present);
    std::vector<intptr_t> GetConnectedKeys(bool outputs);
    void ResetPendingDevices();
    // The built-in mapping of every row whose managers are new.
    void LoadBuiltInMappings();
    // MIDI input thread: hands one record to the input manager of the key,
    // under the input lock (waits while another thread holds the list).
    void DispatchToInputManager(intptr_t key, uint32_t time, const uint8_t* bytes, size_t count);

    // ---- mapping operations (GUI thread) ----
    void BeginLearn(CMIDIDrivableControl* control, uint32_t keyFlags);
    void CancelLearn();
    void UnassignControl(CMIDIDrivableControl* control, uint32_t keyFlags);
    bool ClearAllMappings();
    void ToggleControlReversed(CMIDIDrivableControl* control, uint32_t keyFlags);
    CMIDIInputManager::SBinding FindControlBinding(CMIDIDrivableControl* control, uint32_t keyFlags);
    bool SaveMappingAs(const std::u16string& name);
    bool LoadMappingFileAll(const std::u16string& name);
    void LoadMappingTextAll(const std::string& text);

    // ---- output ----
    void FlushOutputs(bool force);
    // Whether any output manager exists (something for FlushOutputs to do).
    bool HasOutputs();
    void TurnOffAllOutputs();
    bool AreOutputsOff() const { return m_outputsOff.load(std::memory_order_acquire); }
    bool QueueRawOutput(const std::u16string& name, const uint8_t* bytes, size_t count);
    void SetOutputHoldBack(const std::u16string& name, bool on);

    CLock& InputLock() { return m_inputLock; }
    CLock& OutputLock() { return m_outputLock; }

private:
    class CLearnTask;
    bool AddPending(std::array<intptr_t, kPendingSlots>& slots, intptr_t key, const char* message);
    static void RemovePending(std::array<intptr_t, kPendingSlots>& slots, intptr_t key);
    static bool IsPending(const std::array<intptr_t, kPendingSlots>& slots, intptr_t key);
    void DestroyInputLocked(CMIDIInputManager* manager);
    void DestroyOutputLocked(CMIDIOutputManager* manager);

    CLock m_inputLock;
    CLock m_outputLock;
    std::vector<std::unique_ptr<CMIDIInputManager>> m_inputs;
    std::vector<std::unique_ptr<CMIDIOutputManager>> m_outputs;
    std::array<intptr_t, kPendingSlots> m_pendingInputs;
    std::array<intptr_t, kPendingSlots> m_pendingOutputs;
    std::atomic<bool> m_outputsOff{false};
    std::unique_ptr<CLearnTask> m_learnTask; // made and deleted on the GUI thread
};

// The MIDI manager while it exists (start-up to shutdown), else null.
extern std::atomic<CMIDIManager*> gMIDIManager;
// Plugs the MIDI manager into the start-up and shutdown order.
void InstallMIDIManagerStep();

// The built-in mapping documents of a row (this program's own, in the
// format of the user's mapping files).
std::vector<std::string> BuiltInMappingDocuments(const CHardwareControllerInfo& row);
// Tools and tests: every row gets this document in place of its built-in
// ones (an empty text restores them). Set before controllers are plugged.
void SetBuiltInMappingOverride(const std::string& document);
