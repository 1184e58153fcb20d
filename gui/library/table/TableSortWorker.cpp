/*
 * Gives each sort a heap-allocated job with its own thread and moves that job between two owners:
 * m_current, whose work can still be handed out, and m_stopping, where superseded jobs wait for
 * their threads to end. The done flag, set with release and read with acquire, is what lets the
 * owner see the sorted work.
 */
#include "gui/library/table/TableSortWorker.h"

#include "platform/ThreadLocale.h"

#include <algorithm>
#include <utility>

CTableSortWorker::~CTableSortWorker()
{
    Cancel();
    for (std::unique_ptr<SJob>& job : m_stopping)
        job->thread.join();
}

void CTableSortWorker::Start(std::unique_ptr<CTableSortWork> work)
{
    Cancel();
    auto job = std::make_unique<SJob>();
    job->work = std::move(work);
    SJob* running = job.get();
    // The captured address stays valid when the job's owning pointer moves to m_current and later
    // to m_stopping.
    job->thread = std::thread([running] {
        platform::UseClassicLocaleOnThisThread();
        running->work->Run(&running->stop);
        running->done.store(true, std::memory_order_release);
    });
    m_current = std::move(job);
}

std::unique_ptr<CTableSortWork> CTableSortWorker::TakeFinished()
{
    JoinEnded();
    if (!m_current || !m_current->done.load(std::memory_order_acquire))
        return nullptr;
    // done is the thread's last store, so this join waits only for its exit.
    m_current->thread.join();
    std::unique_ptr<CTableSortWork> work = std::move(m_current->work);
    m_current.reset();
    return work;
}

void CTableSortWorker::Cancel()
{
    JoinEnded();
    if (!m_current)
        return;
    m_current->stop.store(true, std::memory_order_relaxed);
    m_stopping.push_back(std::move(m_current));
}

void CTableSortWorker::JoinEnded()
{
    m_stopping.erase(std::remove_if(m_stopping.begin(), m_stopping.end(),
                                    [](std::unique_ptr<SJob>& job) {
                                        if (!job->done.load(std::memory_order_acquire))
                                            return false;
                                        job->thread.join();
                                        return true;
                                    }),
                     m_stopping.end());
}
