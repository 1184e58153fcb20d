#pragma once

#include "core/MessageBus.h"
#include "library/Crate.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/songs/SongRecordServices.h"

namespace testsupport {

// The library's services pointed at one database manager for the object's
// life: the database link of the song records, the crates' song source and
// database connection. At its end the database shuts down (its drives
// write what they hold) and the links are cleared. Declare it after the
// database and the crates, so it ends first.
class LibraryServices {
public:
    explicit LibraryServices(CDatabaseManager& database) : m_database(database)
    {
        SetDatabaseManagerForTesting(&database);
        songrecord::SetDatabaseLink(&database);
        ConnectCratesToDatabase(database);
        SetCrateSongSource(LibrarySongForPath);
    }
    ~LibraryServices()
    {
        m_database.Shutdown();
        FreePostedMessages();
        SetCrateSongSource(nullptr);
        songrecord::SetDatabaseLink(nullptr);
        SetDatabaseManagerForTesting(nullptr);
    }
    LibraryServices(const LibraryServices&) = delete;
    LibraryServices& operator=(const LibraryServices&) = delete;

private:
    CDatabaseManager& m_database;
};

} // namespace testsupport
