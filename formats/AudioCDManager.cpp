/*
 * Keeps the list of CDs in step with the drives. A task on the GUI tick runs PollDrives, which
 * compares the drives' state with the list and calls AddAudioCD or OnDriveRemoved for the
 * differences. Both announce the change on the message bus. The mutex is held for list access
 * alone and is free while messages are sent, so a receiver can call back into the manager.
 */
#include "formats/AudioCDManager.h"

#include "core/GlobalManagers.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "formats/AudioCD.h"
#include "platform/CdDrive.h"
#include "platform/Clock.h"

#include <algorithm>

CAudioCDManager* gAudioCDManager = nullptr;

class CAudioCDManager::PollTask : public CTask {
public:
    explicit PollTask(CAudioCDManager& manager) : CTask(u"Audio CD drives"), m_manager(manager) {}
    float GetPriority(uint32_t now) override
    {
        // Unsigned subtraction keeps this right when the millisecond counter wraps: from
        // 4,294,966,296 to 1,000 is 2,000 ms, so the task is due.
        return now - startTime.load() >= kPollIntervalMs ? 1.0f : 0.0f;
    }
    void Run() override
    {
        startTime.store(platform::GetMilliseconds());
        m_manager.PollDrives();
    }

private:
    CAudioCDManager& m_manager;
};

CAudioCDManager::CAudioCDManager() = default;

CAudioCDManager::~CAudioCDManager()
{
    if (m_pollTask)
        m_pollTask->Stop();
    for (;;) {
        CAudioCD* cd = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_cds.empty())
                break;
            cd = m_cds.front();
        }
        SendInternalMessage(kRemoveAudioCD, cd, nullptr);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_cds.erase(std::remove(m_cds.begin(), m_cds.end(), cd), m_cds.end());
        }
        cd->StopThread();
        delete cd;
    }
}

void CAudioCDManager::AddAudioCD(CAudioCD* cd)
{
    if (cd == nullptr)
        return;
    // Receivers hear of the CD before its thread can list a track; until the push below,
    // FindAudioCD does not return it.
    SendInternalMessage(kAddAudioCD, cd, this);
    cd->StartThread();
    std::lock_guard<std::mutex> guard(m_lock);
    m_cds.push_back(cd);
}

bool CAudioCDManager::OnDriveRemoved(const std::string& driveName)
{
    CAudioCD* cd = FindAudioCD(driveName);
    if (cd == nullptr)
        return false;
    // The CD is still listed and alive during this message. It is unlisted before the delete so
    // that FindAudioCD can not hand out a deleted CD.
    SendInternalMessage(kRemoveAudioCD, cd, this);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_cds.erase(std::remove(m_cds.begin(), m_cds.end(), cd), m_cds.end());
    }
    cd->StopThread();
    delete cd;
    return true;
}

CAudioCD* CAudioCDManager::FindAudioCD(const std::string& driveName)
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (CAudioCD* cd : m_cds)
        if (cd->GetDriveName() == driveName)
            return cd;
    return nullptr;
}

std::vector<CAudioCD*> CAudioCDManager::CopyList()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_cds;
}

size_t CAudioCDManager::GetCount()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_cds.size();
}

void CAudioCDManager::PollDrives()
{
    const std::vector<std::string> drives = platform::ListCdDrives();
    std::vector<std::string> listed;
    {
        // The names are copied because OnDriveRemoved locks the mutex itself and erases from
        // m_cds; calling it inside this loop would deadlock.
        std::lock_guard<std::mutex> guard(m_lock);
        for (CAudioCD* cd : m_cds)
            listed.push_back(cd->GetDriveName());
    }
    // Handles drives that have vanished, which the second loop does not visit: with sr0 and sr1
    // listed but sr0 alone reported, sr1 goes here.
    for (const std::string& name : listed)
        if (std::find(drives.begin(), drives.end(), name) == drives.end())
            OnDriveRemoved(name);
    for (const std::string& name : drives) {
        std::unique_ptr<platform::CdDrive> drive = platform::OpenCdDrive(name);
        const bool present = drive && drive->IsDiscPresent();
        const bool known = FindAudioCD(name) != nullptr;
        if (present && !known)
            AddAudioCD(new CAudioCD(name));
        else if (!present && known)
            OnDriveRemoved(name);
    }
}

void CAudioCDManager::StartPolling()
{
    if (!m_pollTask)
        m_pollTask = std::make_unique<PollTask>(*this);
    // Puts the first poll 2,000 ms from now. A second call reuses the task and restarts the
    // interval.
    m_pollTask->startTime.store(platform::GetMilliseconds());
    m_pollTask->Start();
}

namespace {

bool CreateAudioCDManager(const CBigRect&)
{
    // The discs in the drives at start are found by the drive scan step
    // (library); the poll finds them from then on.
    gAudioCDManager = new CAudioCDManager();
    gAudioCDManager->StartPolling();
    return true;
}

void DestroyAudioCDManager()
{
    CAudioCDManager* manager = gAudioCDManager;
    // Cleared before the delete, so code that handles the destructor's removal messages finds a
    // null manager.
    gAudioCDManager = nullptr;
    delete manager;
}

} // namespace

void InstallAudioCDManagerStep()
{
    SetGlobalStepHooks(EGlobalStep::AudioCDManager, GlobalStepHooks{CreateAudioCDManager, DestroyAudioCDManager});
}
