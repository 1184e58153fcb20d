#pragma once

#include "online/analytics/Hit.h"
#include "platform/SqliteDatabase.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace GAI {

// The queue of hits not sent yet, and a few named properties.
class DataStore {
public:
    virtual ~DataStore() = default;
    virtual bool Open() = 0;
    virtual bool Reserved1() { return true; }
    virtual void Close() = 0;
    virtual bool Reserved2() { return false; }
    virtual bool IsOpen() = 0;
    virtual bool ClearAll() = 0;
    virtual int64_t CountAll() = 0;
    virtual bool ClearHits() = 0;
    virtual bool AddStoredHit(const Hit& hit) = 0;
    virtual bool AddStoredHits(const std::vector<Hit>& hits) = 0;
    virtual int64_t CountHits() = 0;
    virtual std::vector<Hit> FetchStoredHits(int limit, bool remove) = 0;
    virtual bool ClearProperties() = 0;
    virtual bool SetStoreProperty(const std::string& key, const std::string& value) = 0;
    virtual std::string GetStoreProperty(const std::string& key) = 0;
    virtual std::map<std::string, std::string> GetAllProperties() = 0;
    virtual int64_t CountProperties() = 0;
    // Keeps the queue bounded: drops hits built before `oldestTimestamp` and
    // then the oldest hits beyond `maxHits`. True when it ran.
    virtual bool TrimHits(int64_t maxHits, double oldestTimestamp) = 0;
};

// The store in a SQLite file. Every operation that runs statements holds the
// store's lock for its whole duration. Values are bound, never written into
// statement texts.
class DataStoreSqlite final : public DataStore {
public:
    explicit DataStoreSqlite(const std::string& path) : m_path(path) {}
    ~DataStoreSqlite() override;

    bool Open() override;
    void Close() override;
    bool IsOpen() override;
    bool ClearAll() override;
    int64_t CountAll() override;
    bool ClearHits() override;
    bool AddStoredHit(const Hit& hit) override;
    bool AddStoredHits(const std::vector<Hit>& hits) override;
    int64_t CountHits() override;
    std::vector<Hit> FetchStoredHits(int limit, bool remove) override;
    bool ClearProperties() override;
    bool SetStoreProperty(const std::string& key, const std::string& value) override;
    std::string GetStoreProperty(const std::string& key) override;
    std::map<std::string, std::string> GetAllProperties() override;
    int64_t CountProperties() override;
    bool TrimHits(int64_t maxHits, double oldestTimestamp) override;

    const std::string& Path() const { return m_path; }

private:
    int64_t Count(const char* sql);

    platform::SqliteDatabase m_db;
    std::mutex m_lock;
    std::string m_path;
};

// The client id kept in the store under "clientID", made (and kept) when
// there is none.
std::string LoadOrCreateClientId(DataStore& store);
// A new random id: 36 characters, lower-case hex in groups of 8-4-4-4-12.
std::string CreateClientId();

} // namespace GAI
