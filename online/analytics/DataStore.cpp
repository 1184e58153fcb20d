/*
 * Keeps unsent hits and named properties in two SQLite tables behind one mutex. Open must come
 * first, since it creates the tables. After that each statement runs under the lock, and the
 * compound methods (ClearAll, CountAll, AddStoredHits) call the others without holding it. Hit ids
 * grow with insertion, which makes the table a queue that FetchStoredHits reads, and TrimHits
 * cuts, from the old end.
 */
#include "online/analytics/DataStore.h"

#include "platform/EventHttpClient.h"

namespace GAI {

DataStoreSqlite::~DataStoreSqlite() { Close(); }

bool DataStoreSqlite::Open()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_db.Open(m_path))
        return false;
    // Hits are queued on the GUI thread: a commit appends to the write-ahead
    // log without waiting for the disk, and a killed process still leaves
    // every committed hit and a sound file.
    m_db.Run("PRAGMA journal_mode=WAL");
    m_db.Run("PRAGMA synchronous=NORMAL");
    // On an existing file both fail, and that is fine.
    m_db.Run("CREATE TABLE properties (key TEXT PRIMARY KEY, value TEXT);");
    // SQLite gives a new row an id one above the largest present, so id order is queue order.
    // FetchStoredHits reads columns by position, so their order here must match its indexes.
    m_db.Run("CREATE TABLE hits (id INTEGER PRIMARY KEY, version TEXT, url TEXT, timestamp REAL);");
    return true;
}

void DataStoreSqlite::Close()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_db.Close();
}

bool DataStoreSqlite::IsOpen()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_db.IsOpen();
}

bool DataStoreSqlite::ClearAll()
{
    // m_lock is not recursive, so it must not be held across these calls. Both results are taken
    // before the &&, so properties are cleared even when clearing hits fails.
    const bool hits = ClearHits();
    const bool properties = ClearProperties();
    return hits && properties;
}

int64_t DataStoreSqlite::CountAll() { return CountProperties() + CountHits(); }

bool DataStoreSqlite::ClearHits()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_db.Run("DELETE FROM hits");
}

bool DataStoreSqlite::AddStoredHit(const Hit& hit)
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_db.Run("INSERT INTO hits(version,url,timestamp) VALUES(?,?,?)", {hit.version, hit.url, hit.timestamp});
}

bool DataStoreSqlite::AddStoredHits(const std::vector<Hit>& hits)
{
    bool all = true;
    // Each hit is its own locked insert. A failed one makes the answer false, but the rest are
    // still tried because the call stands left of the &&.
    for (const Hit& hit : hits)
        all = AddStoredHit(hit) && all;
    return all;
}

int64_t DataStoreSqlite::Count(const char* sql)
{
    std::lock_guard<std::mutex> guard(m_lock);
    int64_t count = 0;
    bool first = true;
    m_db.Run(sql, {}, [&](const platform::SqlRow& row) {
        if (first)
            count = platform::SqlInteger(row, 0);
        first = false;
    });
    return count;
}

int64_t DataStoreSqlite::CountHits() { return Count("SELECT COUNT(*) FROM hits;"); }

int64_t DataStoreSqlite::CountProperties() { return Count("SELECT COUNT(*) FROM properties;"); }

std::vector<Hit> DataStoreSqlite::FetchStoredHits(int limit, bool remove)
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<Hit> hits;
    if (!m_db.IsOpen())
        return hits;
    m_db.Run("BEGIN");
    bool ok = m_db.Run("SELECT * FROM hits ORDER BY id LIMIT ?", {int64_t{limit}}, [&](const platform::SqlRow& row) {
        Hit hit;
        hit.version = platform::SqlText(row, 1);
        hit.url = platform::SqlText(row, 2);
        hit.timestamp = platform::SqlReal(row, 3);
        hits.push_back(std::move(hit));
    });
    // Same order and limit as the SELECT, under the same transaction and lock, so exactly the rows
    // just read are deleted.
    if (ok && remove)
        ok = m_db.Run("DELETE FROM hits WHERE id IN (SELECT id FROM hits ORDER BY id LIMIT ?)", {int64_t{limit}});
    // On failure nothing is handed out: the rows are still in the table and would otherwise be
    // sent twice.
    if (!ok) {
        m_db.Run("ROLLBACK");
        hits.clear();
    } else {
        m_db.Run("COMMIT");
    }
    return hits;
}

bool DataStoreSqlite::ClearProperties()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_db.Run("DELETE FROM properties");
}

bool DataStoreSqlite::SetStoreProperty(const std::string& key, const std::string& value)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_db.IsOpen())
        return false;
    m_db.Run("BEGIN");
    // A key already present violates the primary key. SQLite then undoes only this statement and
    // leaves the transaction open, so the UPDATE can follow.
    bool ok = m_db.Run("INSERT INTO properties(key,value) VALUES(?,?)", {key, value});
    if (!ok)
        ok = m_db.Run("UPDATE properties SET value=? WHERE key=?", {value, key});
    m_db.Run(ok ? "COMMIT" : "ROLLBACK");
    return ok;
}

std::string DataStoreSqlite::GetStoreProperty(const std::string& key)
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::string value;
    bool first = true;
    m_db.Run("SELECT * FROM properties WHERE key=?", {key}, [&](const platform::SqlRow& row) {
        if (first)
            value = platform::SqlText(row, 1);
        first = false;
    });
    return value;
}

std::map<std::string, std::string> DataStoreSqlite::GetAllProperties()
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::map<std::string, std::string> properties;
    m_db.Run("SELECT * FROM properties;", {}, [&](const platform::SqlRow& row) {
        properties[platform::SqlText(row, 0)] = platform::SqlText(row, 1);
    });
    return properties;
}

// With ids 1 to 12 and maxHits 10, the subquery skips 12 down to 3 and yields 2, so ids 1 and 2
// go. With 10 rows or fewer it yields NULL and nothing matches. A bound of 0 or below empties the
// table.
bool DataStoreSqlite::TrimHits(int64_t maxHits, double oldestTimestamp)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_db.IsOpen())
        return false;
    m_db.Run("BEGIN");
    bool ok = m_db.Run("DELETE FROM hits WHERE timestamp < ?", {oldestTimestamp});
    // Everything up to the newest row beyond the bound goes.
    ok = ok && m_db.Run("DELETE FROM hits WHERE id <= (SELECT id FROM hits ORDER BY id DESC LIMIT 1 OFFSET ?)",
                        {maxHits < 0 ? int64_t{0} : maxHits});
    m_db.Run(ok ? "COMMIT" : "ROLLBACK");
    return ok;
}

std::string CreateClientId() { return platform::NewUuidText(); }

std::string LoadOrCreateClientId(DataStore& store)
{
    // Held from the lookup to the save; otherwise two threads that both found no id would each
    // create one.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    std::string id = store.GetStoreProperty("clientID");
    if (id.empty()) {
        id = CreateClientId();
        store.SetStoreProperty("clientID", id);
    }
    return id;
}

} // namespace GAI
