#pragma once

#include "core/MessageBus.h"
#include "core/TextConversion.h"
#include "library/Crate.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/DriveContainer.h"
#include "library/songs/SongRecordServices.h"
#include "tests/support/LibraryServices.h"
#include "tests/support/PumpMessages.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace testsupport {

// One run of the program's library over one drive (a folder of the test
// holding "_Tarvex_"): the song database, the crates, their files written
// by the drive's worker. A second run over the same folder reads them back.
struct LibraryRun {
    explicit LibraryRun(const std::filesystem::path& drive)
    {
        CDriveContainer* c = database.GetOrCreateDriveContainer(kDrive, Utf8ToWide(drive.string() + "/"), u"C");
        EXPECT_TRUE(PumpMessagesUntil([&] { return c->IsLoaded(); }));
    }
    // No crate or song write is waiting for the drive's worker.
    bool Idle() { return !database.GetDriveContainer(kDrive)->HasQueuedWork(); }
    CSongInfo* Song(const std::filesystem::path& path) { return LibrarySongForPath(Utf8ToWide(path.string())); }

    static constexpr uint16_t kDrive = 11;
    CDatabaseManager database;
    CCrateManager crates;
    LibraryServices services{database};
};

} // namespace testsupport
