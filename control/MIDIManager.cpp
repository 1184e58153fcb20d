/*
 * Keeps the lists of MIDI input and output managers and is the route by which other code reaches
 * them. A device name picks the manager's class through the mode in its table row, and a new
 * manager waits in a small pending array until its input and output halves both exist and the
 * row's built-in mapping is loaded into them. Incoming bytes are routed by device key to one input
 * manager, while output leaves through timed flushes. Each list has its own lock, and where both
 * are held the input lock is taken first. Managers are announced and withdrawn by posted messages.
 */
#include "control/MIDIManager.h"

#include "audio/HardwareControllerTable.h"
#include "control/MIDIInputManagerMixDeckExpress.h"
#include "control/MIDIManagerAHDX.h"
#include "control/MIDIManagerTwitch.h"
#include "control/MIDIMixDeckDisplayManager.h"
#include "control/MIDIHC4500DisplayManager.h"
#include "control/MIDIOutputManagerDDJS1.h"
#include "control/MIDIOutputManagerNS7.h"
#include "control/MIDIMappingText.h"
#include "control/MIDIOutputManagerZarno.h"
#include "core/GlobalManagers.h"
#include "core/MessageBus.h"
#include "core/TextConversion.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

std::atomic<CMIDIManager*> gMIDIManager{nullptr};

namespace {

// These are compared with a row's modeMessage, so they must stay equal to the values in the
// controller table.
constexpr int32_t kMixDeckExpressMode = 851;
constexpr int32_t kMixDeckModeId = 852;
constexpr int32_t kReloopBeatMixModeId = 862;

constexpr const char16_t* kNSFXDeviceName = u"Numark NSFX";

// The three modes share one input class and one output class. The device matched by
// kNSFXDeviceName is not among them, because CreateOutputManager recognises it by name when its
// mode is 0.
bool IsNS7FamilyMode(int32_t mode)
{
    return mode == CMIDIOutputManagerNS7::kNS7Mode || mode == CMIDIOutputManagerNS7::kNK14Mode ||
           mode == CMIDIOutputManagerNS7::kNS6Mode;
}

// The row of a device name: the controller table's rows, then the
// controllers served over MIDI alone.
const CHardwareControllerInfo* RowOfName(const std::u16string& name)
{
    // The result is null for a name without a row. The create functions then use mode 0, which
    // leads to a name match or to the plain manager class.
    return FindMidiControllerByName(name);
}

// Only A to Z are folded, so "Port-É" becomes "port-É": other letters must match exactly in the
// comparisons built on this.
std::u16string Lower(std::u16string text)
{
    for (auto& c : text)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    return text;
}

// Both sides are folded before comparing. An empty list matches nothing, so the RemoveUnlisted
// functions then destroy each connected manager.
bool Listed(const std::vector<std::u16string>& present, const std::u16string& path)
{
    const std::u16string lower = Lower(path);
    return std::any_of(present.begin(), present.end(), [&](const std::u16string& p) { return Lower(p) == lower; });
}

} // namespace

// Completes MIDI learn on the GUI thread for every input manager: the
// managers come and go on the device thread, so they are not tasks of the
// GUI list themselves. The learned binding is saved after the input lock is
// left.
class CMIDIManager::CLearnTask : public CTask {
public:
    // Only the reference is stored here, which matters because the owner is still being
    // constructed when it makes this task.
    explicit CLearnTask(CMIDIManager& owner) : CTask(u"MIDI learn"), m_owner(owner) {}
    float GetPriority(uint32_t now) override
    {
        // The lock is only tried, so asking for a priority does not stall the GUI thread behind
        // the device thread. A busy list gives -1, the same answer as a list in which no manager
        // wants to run.
        if (!m_owner.m_inputLock.TryEnter())
            return -1.0f;
        float priority = -1.0f;
        for (auto& manager : m_owner.m_inputs)
            priority = std::max(priority, manager->GetPriority(now));
        m_owner.m_inputLock.Leave();
        return priority;
    }
    void Run() override
    {
        // Texts are collected under the lock and used after it is released, so slow disk work does
        // not hold up MIDI input, which waits for the same lock.
        std::vector<std::string> texts;
        {
            std::lock_guard<CLock> hold(m_owner.m_inputLock);
            for (auto& manager : m_owner.m_inputs) {
                std::string text;
                // A manager leaves the text empty when it has nothing to save, and such steps
                // cause no file to be written.
                manager->TaskStep(&text);
                if (!text.empty())
                    texts.push_back(std::move(text));
            }
        }
        if (texts.empty())
            return;
        const std::u16string folder = GetMIDIMappingFolder(true);
        if (!folder.empty())
            CMIDIInputManager::WriteMappingFile(folder + u"/" + kAutoSaveMappingName + u".xml", texts.front());
    }

private:
    CMIDIManager& m_owner;
};

CMIDIManager::CMIDIManager() : m_learnTask(std::make_unique<CLearnTask>(*this))
{
    // The value -1 marks a free slot. The arrays have no initialiser of their own, so they must be
    // filled before the first AddPending or IsPending.
    m_pendingInputs.fill(-1);
    m_pendingOutputs.fill(-1);
    // Started last, once the members that the task and its owner work with are ready.
    m_learnTask->Start();
}

CMIDIManager::~CMIDIManager()
{
    // The task walks m_inputs, so it has to stop before the managers are destroyed.
    m_learnTask->Stop();
    {
        std::lock_guard<CLock> hold(m_inputLock);
        // DestroyInputLocked erases the manager it is given, so the list shrinks by one on each
        // pass and the loop ends. Taking the last one avoids shifting the others.
        while (!m_inputs.empty())
            DestroyInputLocked(m_inputs.back().get());
    }
    std::lock_guard<CLock> hold(m_outputLock);
    while (!m_outputs.empty())
        DestroyOutputLocked(m_outputs.back().get());
}

// Puts the key in the first free slot. It returns false for a key already present, after printing
// the message, and also when the five slots are taken. With {4, -1, 9, -1, -1} and key 7 the
// result is {4, 7, 9, -1, -1}. A key must not be -1, since that value means free.
bool CMIDIManager::AddPending(std::array<intptr_t, kPendingSlots>& slots, intptr_t key, const char* message)
{
    if (IsPending(slots, key)) {
        std::fputs(message, stdout);
        std::fflush(stdout);
        return false;
    }
    for (auto& slot : slots)
        if (slot == -1) {
            slot = key;
            return true;
        }
    return false;
}

// Leaves a hole instead of moving the later slots up, which is why AddPending searches from the
// start. A key that is not present changes nothing.
void CMIDIManager::RemovePending(std::array<intptr_t, kPendingSlots>& slots, intptr_t key)
{
    for (auto& slot : slots)
        if (slot == key)
            slot = -1;
}

bool CMIDIManager::IsPending(const std::array<intptr_t, kPendingSlots>& slots, intptr_t key)
{
    return std::find(slots.begin(), slots.end(), key) != slots.end();
}

// Asking again for a key already in the list returns the existing manager and announces nothing.
// Otherwise the row's mode picks the class, and the new manager is listed, marked pending and
// announced. The returned pointer is not owned by the caller and is valid until the manager is
// destroyed.
CMIDIInputManager* CMIDIManager::CreateInputManager(intptr_t key, const std::u16string& name)
{
    std::lock_guard<CLock> hold(m_inputLock);
    for (auto& manager : m_inputs)
        if (manager->GetDeviceKey() == key)
            return manager.get();
    const CHardwareControllerInfo* row = RowOfName(name);
    std::unique_ptr<CMIDIInputManager> manager;
    const int32_t mode = row ? row->modeMessage : 0;
    if (mode == kMixDeckExpressMode)
        manager = std::make_unique<CMIDIInputManagerMixDeckExpress>(key, name);
    else if (IsNS7FamilyMode(mode))
        manager = std::make_unique<CMIDIInputManagerNS7>(key, name);
    else if (mode == CMIDIOutputManagerHCX::kDenonHCXMode)
        manager = std::make_unique<CMIDIInputManagerHCX>(key, name);
    else if (mode == kAHDXMode)
        manager = std::make_unique<CMIDIInputManagerAHDX>(key, name);
    else if (mode == kNovationTwitchMode)
        manager = std::make_unique<CMIDIInputManagerTwitch>(key, name);
    else
        manager = std::make_unique<CMIDIInputManager>(key, name);
    // The pending mark is what later lets LoadBuiltInMappings pick up this device. The mark and
    // the list entry are made under the same lock, so neither can be seen without the other.
    AddPending(m_pendingInputs, key, "Can't have 2 of the same input device\n");
    m_inputs.push_back(std::move(manager));
    PostInternalMessage(kMIDIInputDeviceConnected, MessageData(key), this);
    return m_inputs.back().get();
}

CMIDIOutputManager* CMIDIManager::CreateOutputManager(intptr_t index, const std::u16string& name)
{
    std::lock_guard<CLock> hold(m_outputLock);
    for (auto& manager : m_outputs)
        if (manager->GetDeviceIndex() == index) {
            // The old manager is removed and null is returned, so the caller must ask once more to
            // get a new manager for this index.
            DestroyOutputLocked(manager.get());
            return nullptr;
        }
    const CHardwareControllerInfo* row = RowOfName(name);
    const int32_t mode = row ? row->modeMessage : 0;
    std::unique_ptr<CMIDIOutputManager> manager;
    // The order of the tests matters. Exact modes come first, then the two devices known by name,
    // which must have mode 0, and the range 839 to 868 last. A mode in that range not claimed
    // earlier gets the Zarno class, except 862, which falls through to the plain class.
    if (IsNS7FamilyMode(mode))
        manager = std::make_unique<CMIDIOutputManagerNS7>(index, name, mode);
    else if (mode == CMIDIOutputManagerHCX::kDenonHCXMode)
        manager = std::make_unique<CMIDIOutputManagerHCX>(index, name);
    else if (mode == kAHDXMode)
        manager = std::make_unique<CMIDIOutputManagerAHDX>(index, name);
    else if (mode == kDDJS1Mode)
        manager = std::make_unique<CMIDIOutputManagerDDJS1>(index, name);
    else if (mode == kNovationTwitchMode)
        manager = std::make_unique<CMIDIOutputManagerTwitch>(index, name);
    else if (mode == 0 && Lower(name) == Lower(kNSFXDeviceName))
        manager = std::make_unique<CMIDIOutputManagerNS7>(index, name, CMIDIOutputManagerNS7::kNSFXMode);
    else if (mode == 0 && name == CMIDIOutputManagerVFX::kDeviceName)
        manager = std::make_unique<CMIDIOutputManagerVFX>(index, name);
    else if (mode >= 839 && mode <= 868 && mode != kReloopBeatMixModeId)
        manager = std::make_unique<CMIDIOutputManagerZarno>(index, name);
    else
        manager = std::make_unique<CMIDIOutputManager>(index, name);
    // The display manager is built from a reference to its output manager. The reference stays
    // good when the pointer is moved into m_outputs, because the object itself stays where it is
    // on the heap.
    if (mode == kMixDeckExpressMode)
        manager->SetDisplayManager(std::make_unique<CMIDIMixDeckExpressDisplayManager>(*manager));
    else if (mode == kMixDeckModeId || mode == CMIDIMixDeckDisplayManager::kMixDeckQuadMode)
        manager->SetDisplayManager(std::make_unique<CMIDIMixDeckDisplayManager>(*manager, mode));
    AddPending(m_pendingOutputs, index, "Can't have 2 of the same output device\n");
    m_outputs.push_back(std::move(manager));
    PostInternalMessage(kMIDIOutputDeviceConnected, MessageData(index), this);
    return m_outputs.back().get();
}

// The caller must hold the input lock. Name, key and path are read for the messages and the log
// before the erase, which deletes the manager; the pointer is dead afterwards.
void CMIDIManager::DestroyInputLocked(CMIDIInputManager* manager)
{
    if (const CHardwareControllerInfo* row = RowOfName(manager->GetDeviceName()))
        if (row->unplugMessage != -1)
            PostInternalMessage(row->unplugMessage, MessageData(0), this);
    PostInternalMessage(kMIDIInputDeviceDisconnected, MessageData(manager->GetDeviceKey()), this);
    std::printf("\nDestroying MIDI Input Manager %s\n%s\n", WideToUtf8(manager->GetDeviceName()).c_str(),
                WideToUtf8(manager->devicePath).c_str());
    std::fflush(stdout);
    // Freeing the slot lets the same key be pending again when the device returns, so its built-in
    // mapping is loaded anew.
    RemovePending(m_pendingInputs, manager->GetDeviceKey());
    m_inputs.erase(std::remove_if(m_inputs.begin(), m_inputs.end(),
                                  [&](const std::unique_ptr<CMIDIInputManager>& m) { return m.get() == manager; }),
                   m_inputs.end());
}

// The caller must hold the output lock. The index is read for the message and the pending slot
// before the erase deletes the manager.
void CMIDIManager::DestroyOutputLocked(CMIDIOutputManager* manager)
{
    PostInternalMessage(kMIDIOutputDeviceDisconnected, MessageData(manager->GetDeviceIndex()), this);
    RemovePending(m_pendingOutputs, manager->GetDeviceIndex());
    m_outputs.erase(std::remove_if(m_outputs.begin(), m_outputs.end(),
                                   [&](const std::unique_ptr<CMIDIOutputManager>& m) { return m.get() == manager; }),
                    m_outputs.end());
}

// The pointer must belong to a manager still in the list, since its name and key are read before
// the list is searched.
void CMIDIManager::DestroyInputManager(CMIDIInputManager* manager)
{
    std::lock_guard<CLock> hold(m_inputLock);
    DestroyInputLocked(manager);
}

void CMIDIManager::DestroyOutputManager(CMIDIOutputManager* manager)
{
    std::lock_guard<CLock> hold(m_outputLock);
    DestroyOutputLocked(manager);
}

// The lock is released on return, so it protects the search and not the use of the result.
// WithInputManager is the choice when the manager could be destroyed meanwhile.
CMIDIInputManager* CMIDIManager::FindInputManagerByKey(intptr_t key)
{
    std::lock_guard<CLock> hold(m_inputLock);
    for (auto& manager : m_inputs)
        if (manager->GetDeviceKey() == key)
            return manager.get();
    return nullptr;
}

CMIDIInputManager* CMIDIManager::FindInputManagerByName(const std::u16string& name)
{
    std::lock_guard<CLock> hold(m_inputLock);
    for (auto& manager : m_inputs)
        if (manager->GetDeviceName() == name)
            return manager.get();
    return nullptr;
}

bool CMIDIManager::WithInputManager(const std::u16string& name, const std::function<void(CMIDIInputManager&)>& use,
                                    bool tryOnly)
{
    // The lock is entered by hand because there are two ways in, and both meet at the one Leave
    // below. The callback therefore has to return normally.
    if (tryOnly) {
        if (!m_inputLock.TryEnter())
            return false;
    } else {
        m_inputLock.Enter();
    }
    bool ran = false;
    for (auto& manager : m_inputs)
        if (manager->GetDeviceName() == name) {
            // Only the first manager with this name is used. The callback runs with the input lock
            // held and may take the output lock, which is the permitted order.
            use(*manager);
            ran = true;
            break;
        }
    m_inputLock.Leave();
    return ran;
}

CMIDIOutputManager* CMIDIManager::FindOutputManagerByKey(intptr_t index)
{
    std::lock_guard<CLock> hold(m_outputLock);
    for (auto& manager : m_outputs)
        if (manager->GetDeviceIndex() == index)
            return manager.get();
    return nullptr;
}

CMIDIOutputManager* CMIDIManager::FindOutputManagerByName(const std::u16string& name)
{
    std::lock_guard<CLock> hold(m_outputLock);
    for (auto& manager : m_outputs)
        if (manager->GetDeviceName() == name)
            return manager.get();
    return nullptr;
}

int CMIDIManager::CountInputs()
{
    std::lock_guard<CLock> hold(m_inputLock);
    return static_cast<int>(m_inputs.size());
}

int CMIDIManager::CountOutputs()
{
    std::lock_guard<CLock> hold(m_outputLock);
    return static_cast<int>(m_outputs.size());
}

int CMIDIManager::CountConnectedInputs()
{
    std::lock_guard<CLock> hold(m_inputLock);
    return static_cast<int>(std::count_if(m_inputs.begin(), m_inputs.end(), [](auto& m) { return m->connected.load(); }));
}

int CMIDIManager::CountConnectedOutputs()
{
    std::lock_guard<CLock> hold(m_outputLock);
    return static_cast<int>(
        std::count_if(m_outputs.begin(), m_outputs.end(), [](auto& m) { return m->connected.load(); }));
}

void CMIDIManager::DestroyConnectedInputs()
{
    std::lock_guard<CLock> hold(m_inputLock);
    // Walks backwards because destroying erases the element. If entries 1 and 2 of three are
    // connected, 2 goes first and entry 1 is still at its place; a forward walk would skip the one
    // that moved up.
    for (size_t i = m_inputs.size(); i-- > 0;)
        if (m_inputs[i]->connected)
            DestroyInputLocked(m_inputs[i].get());
}

void CMIDIManager::DestroyConnectedOutputs()
{
    std::lock_guard<CLock> hold(m_outputLock);
    for (size_t i = m_outputs.size(); i-- > 0;)
        if (m_outputs[i]->connected)
            DestroyOutputLocked(m_outputs[i].get());
}

void CMIDIManager::RemoveUnlistedInputs(const std::vector<std::u16string>& present)
{
    std::lock_guard<CLock> hold(m_inputLock);
    // Managers that are not connected are left alone, even when their path is not in the list.
    for (size_t i = m_inputs.size(); i-- > 0;)
        if (m_inputs[i]->connected && !Listed(present, m_inputs[i]->devicePath))
            DestroyInputLocked(m_inputs[i].get());
}

void CMIDIManager::RemoveUnlistedOutputs(const std::vector<std::u16string>& present)
{
    std::lock_guard<CLock> hold(m_outputLock);
    for (size_t i = m_outputs.size(); i-- > 0;)
        if (m_outputs[i]->connected && !Listed(present, m_outputs[i]->devicePath))
            DestroyOutputLocked(m_outputs[i].get());
}

// Returns at most kPendingSlots keys in list order, so with seven connected devices the first five
// are reported.
std::vector<intptr_t> CMIDIManager::GetConnectedKeys(bool outputs)
{
    std::vector<intptr_t> keys;
    if (outputs) {
        std::lock_guard<CLock> hold(m_outputLock);
        for (auto& m : m_outputs)
            if (m->connected && keys.size() < kPendingSlots)
                keys.push_back(m->GetDeviceIndex());
    } else {
        std::lock_guard<CLock> hold(m_inputLock);
        for (auto& m : m_inputs)
            if (m->connected && keys.size() < kPendingSlots)
                keys.push_back(m->GetDeviceKey());
    }
    return keys;
}

// Forgets which managers are new without destroying them. Those already listed are then passed
// over by LoadBuiltInMappings, since it works only on pending inputs.
void CMIDIManager::ResetPendingDevices()
{
    std::lock_guard<CLock> hold(m_inputLock);
    std::lock_guard<CLock> holdOutputs(m_outputLock);
    m_pendingInputs.fill(-1);
    m_pendingOutputs.fill(-1);
}

// Goes through the table rows and finds the input and output managers of each row's device name.
// Both locks are held throughout, so neither half can disappear while the pair is set up.
void CMIDIManager::LoadBuiltInMappings()
{
    std::lock_guard<CLock> hold(m_inputLock);
    std::lock_guard<CLock> holdOutputs(m_outputLock);
    for (size_t i = 0; i < kMidiControllerRowCount; ++i) {
        const CHardwareControllerInfo& row = MidiControllerRow(i);
        if (!row.midiDeviceName)
            continue;
        CMIDIInputManager* input = nullptr;
        CMIDIOutputManager* output = nullptr;
        for (auto& m : m_inputs)
            if (m->GetDeviceName() == row.midiDeviceName)
                input = m.get();
        for (auto& m : m_outputs)
            if (m->GetDeviceName() == row.midiDeviceName)
                output = m.get();
        // A device with only one half so far is skipped and stays pending, so a later call can
        // finish it. Once its slot is cleared below, further calls leave its mapping alone.
        if (!input || !output || !IsPending(m_pendingInputs, input->GetDeviceKey()))
            continue;
        // One document serves both halves: bindings for the input and output rules for the output.
        // The text is overwritten with zeros as soon as both have read it.
        for (std::string& text : BuiltInMappingDocuments(row)) {
            input->LoadBuiltInMappingText(text);
            output->LoadOutputRulesText(text);
            std::fill(text.begin(), text.end(), '\0');
        }
        SetMIDIPlatterType(row.mappingLoadFlag); // the row's platter value
        // A controller without a mode of its own (an effects unit beside
        // a deck controller) leaves the mode as it is.
        if (!row.excludeFromMidiScan && row.modeMessage != 0)
            PostInternalMessage(kChangeModeRequest, MessageData(row.modeMessage), nullptr);
        if (row.unplugMessage != -1)
            PostInternalMessage(row.unplugMessage, MessageData(1), this);
        // Comes after the documents are loaded, so the refresh works with the new output rules.
        output->RefreshAll();
        RemovePending(m_pendingInputs, input->GetDeviceKey());
        RemovePending(m_pendingOutputs, output->GetDeviceIndex());
    }
}

void CMIDIManager::DispatchToInputManager(intptr_t key, uint32_t time, const uint8_t* bytes, size_t count)
{
    // Held outright: the list's other users (a scan, the learn task asking
    // the managers on every pass of the GUI's task list) hold it briefly,
    // and a message dropped then would be a button press lost. A manager
    // whose mapping is busy drops the message itself (its mapping lock is
    // only tried).
    std::lock_guard<CLock> hold(m_inputLock);
    // A record whose key matches no manager is dropped, as can happen when the device was removed
    // just before.
    for (auto& manager : m_inputs)
        if (manager->GetDeviceKey() == key) {
            manager->DispatchBytes(time, bytes, count);
            break;
        }
}

// ---- mapping operations ----

void CMIDIManager::BeginLearn(CMIDIDrivableControl* control, uint32_t keyFlags)
{
    // Each input manager is put into learn mode, because it is not known which controller the user
    // will touch.
    std::lock_guard<CLock> hold(m_inputLock);
    for (auto& m : m_inputs)
        m->BeginLearn(control, keyFlags);
}

void CMIDIManager::CancelLearn()
{
    std::lock_guard<CLock> hold(m_inputLock);
    for (auto& m : m_inputs)
        m->CancelLearn();
}

void CMIDIManager::UnassignControl(CMIDIDrivableControl* control, uint32_t keyFlags)
{
    std::lock_guard<CLock> hold(m_inputLock);
    for (auto& m : m_inputs)
        m->UnassignControl(control, keyFlags);
}

bool CMIDIManager::ClearAllMappings()
{
    {
        // The inner block ends before the save because SaveMappingAs takes the input lock itself
        // and writes to disk. The autosave file then holds the cleared state.
        std::lock_guard<CLock> hold(m_inputLock);
        for (auto& m : m_inputs)
            m->ClearMappings();
    }
    return SaveMappingAs(kAutoSaveMappingName);
}

void CMIDIManager::ToggleControlReversed(CMIDIDrivableControl* control, uint32_t keyFlags)
{
    std::lock_guard<CLock> hold(m_inputLock);
    for (auto& m : m_inputs) {
        // The mapping lock is taken inside the input lock and covers both the search and the
        // change, so the entry cannot be replaced between them.
        std::lock_guard<CLock> mapping(m->MappingLock());
        if (CMIDIMappingEntry* entry = m->FindControlEntry(control, keyFlags))
            entry->reversed = !entry->reversed;
    }
}

CMIDIInputManager::SBinding CMIDIManager::FindControlBinding(CMIDIDrivableControl* control, uint32_t keyFlags)
{
    std::lock_guard<CLock> hold(m_inputLock);
    for (auto& m : m_inputs) {
        const auto binding = m->FindControlBinding(control, keyFlags);
        // A kind of 0 means this manager has no binding for the control. The first manager that
        // has one decides, and an empty binding is returned when none does.
        if (binding.kind != 0)
            return binding;
    }
    return {};
}

bool CMIDIManager::SaveMappingAs(const std::u16string& name)
{
    // The name becomes part of a file path, so it is checked before anything else is done with it.
    if (!IsSafeMIDIMappingName(name))
        return false;
    std::vector<std::string> texts;
    {
        // Serialised under the input lock; written after it is left.
        std::lock_guard<CLock> hold(m_inputLock);
        for (auto& m : m_inputs)
            texts.push_back(m->SerialiseMapping());
    }
    if (texts.empty())
        return false;
    const std::u16string folder = GetMIDIMappingFolder(true);
    if (folder.empty())
        return false;
    // Ends at the first text that is written; a later one is tried only after a failed write. With
    // no input managers there is no text, and false was returned above.
    for (const std::string& text : texts)
        if (CMIDIInputManager::WriteMappingFile(folder + u"/" + name + u".xml", text))
            return true;
    return false;
}

bool CMIDIManager::LoadMappingFileAll(const std::u16string& name)
{
    std::lock_guard<CLock> hold(m_inputLock);
    // Stops at the first manager that loads the file, so the managers after it are not asked.
    // LoadMappingTextAll, by contrast, goes to each one.
    for (auto& m : m_inputs)
        if (m->LoadMappingFile(name))
            return true;
    return false;
}

void CMIDIManager::LoadMappingTextAll(const std::string& text)
{
    std::lock_guard<CLock> hold(m_inputLock);
    for (auto& m : m_inputs)
        m->LoadMappingText(text);
}

// ---- output ----

void CMIDIManager::FlushOutputs(bool force)
{
    std::lock_guard<CLock> hold(m_outputLock);
    // Tested under the lock to fit with TurnOffAllOutputs: a flush either finishes before the
    // all-off is sent or sees the flag and sends nothing after it.
    if (AreOutputsOff())
        return;
    const uint32_t now = platform::GetMilliseconds();
    for (auto& m : m_outputs) {
        // The unsigned difference stays right when the millisecond clock wraps. With an interval
        // of 2 and a last flush at 1000, a call at 1001 is skipped and one at 1002 sends. A
        // negative interval counts as 0, so it does not hold anything back.
        if (!force && now - m->lastFlushTime < static_cast<uint32_t>(std::max(0, m->sendInterval)))
            continue;
        m->Tick();
        m->FlushQueue();
    }
}

bool CMIDIManager::HasOutputs()
{
    std::lock_guard<CLock> hold(m_outputLock);
    return !m_outputs.empty();
}

void CMIDIManager::TurnOffAllOutputs()
{
    // The flag is set before the lock is taken, so a flush waiting for the lock finds outputs off
    // when it gets in. Nothing here clears the flag again.
    m_outputsOff.store(true, std::memory_order_release);
    std::lock_guard<CLock> hold(m_outputLock);
    for (auto& m : m_outputs)
        m->SendAllOff();
}

bool CMIDIManager::QueueRawOutput(const std::u16string& name, const uint8_t* bytes, size_t count)
{
    std::lock_guard<CLock> hold(m_outputLock);
    // The first manager of that name takes the bytes and its answer is returned. False also means
    // that no such output exists.
    for (auto& m : m_outputs)
        if (m->GetDeviceName() == name)
            return m->QueueMessage(bytes, count);
    return false;
}

void CMIDIManager::SetOutputHoldBack(const std::u16string& name, bool on)
{
    std::lock_guard<CLock> hold(m_outputLock);
    for (auto& m : m_outputs)
        if (m->GetDeviceName() == name)
            m->SetHoldBack(on);
}

// ---- start-up ----

void InstallMIDIManagerStep()
{
    GlobalStepHooks hooks;
    hooks.create = [](const CBigRect&) {
        // The pointer is published only after the constructor has finished, so other threads
        // cannot pick up a half-built manager.
        gMIDIManager.store(new CMIDIManager());
        GetMIDIMappingFolder(true); // the user's mapping folder exists from the start
        return true;
    };
    hooks.destroy = [] {
        // The global is set to null before the delete, so code that loads it from then on finds no
        // manager instead of one being destroyed.
        CMIDIManager* manager = gMIDIManager.exchange(nullptr);
        delete manager;
    };
    SetGlobalStepHooks(EGlobalStep::MIDIManager, hooks);
}
