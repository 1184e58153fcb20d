#pragma once

#include "gui/library/table/TableSort.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

// CTableSortWorker: runs a table's long sorts (CTableSortWork, its values
// its own copies) on a thread of their own, so the GUI thread goes on
// ticking and drawing the rows in their old order meanwhile; the table
// takes a finished sort's order in on a later tick. A newer sort supersedes
// the one running: that one is told to stop and its work is never handed
// out.
//
// Threads: GUI thread (the table's owner); each sort runs on a thread made
// for it and touches nothing but its work. A superseded sort's thread is
// joined once it has ended (TakeFinished, Cancel and the destructor).
class CTableSortWorker {
public:
    CTableSortWorker() = default;
    ~CTableSortWorker();
    CTableSortWorker(const CTableSortWorker&) = delete;
    CTableSortWorker& operator=(const CTableSortWorker&) = delete;

    // Starts running the work; the sort running before is superseded.
    void Start(std::unique_ptr<CTableSortWork> work);
    // Whether a sort was started whose work was not yet handed out.
    bool IsBusy() const { return m_current != nullptr; }
    // The work of the last sort started once it has run (null before, and
    // after it was handed out).
    std::unique_ptr<CTableSortWork> TakeFinished();
    // Supersedes the sort running without starting another.
    void Cancel();
    // How many superseded sorts still run (for tests).
    size_t StoppingCount() const { return m_stopping.size(); }

private:
    struct SJob {
        std::unique_ptr<CTableSortWork> work;
        std::atomic<bool> stop{false};
        std::atomic<bool> done{false};
        std::thread thread;
    };
    // Joins the superseded sorts that have ended.
    void JoinEnded();

    std::unique_ptr<SJob> m_current;
    std::vector<std::unique_ptr<SJob>> m_stopping;
};
