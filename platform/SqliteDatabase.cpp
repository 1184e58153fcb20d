/*
 * Runs SQL statements on one SQLite connection and turns result rows into variant values. Open
 * must succeed first: without a connection Run answers false and Changes answers 0. Run takes a
 * statement through its whole life in one call, from compiling and binding to stepping and
 * finalizing, so no statement outlives it. The column readers at the end convert between the
 * stored kinds and fall back to empty text or zero.
 */
#include "platform/SqliteDatabase.h"

#include <sqlite3.h>

namespace platform {

SqliteDatabase::~SqliteDatabase() { Close(); }

bool SqliteDatabase::Open(const std::string& path)
{
    Close();
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and it has to be closed too;
        // closing null does nothing.
        sqlite3_close(db);
        return false;
    }
    m_db = db;
    // A lock held by another connection is waited for up to 2000 ms before a statement fails as
    // busy.
    sqlite3_busy_timeout(m_db, 2000);
    // Opening is lazy: only a first read of the header tells a database from
    // any other file.
    if (!Run("PRAGMA schema_version")) {
        Close();
        return false;
    }
    return true;
}

void SqliteDatabase::Close()
{
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
}

bool SqliteDatabase::Run(const std::string& sql, const std::vector<SqlValue>& parameters,
                         const std::function<void(const SqlRow&)>& onRow)
{
    if (!m_db)
        return false;
    sqlite3_stmt* statement = nullptr;
    // Only the first statement in the text is compiled. A text holding just a comment compiles to
    // a null statement with SQLITE_OK, hence the second test.
    if (sqlite3_prepare_v2(m_db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK ||
        !statement) {
        sqlite3_finalize(statement);
        return false;
    }
    bool ok = true;
    for (size_t i = 0; i < parameters.size() && ok; ++i) {
        // SQLite numbers parameters from 1, so parameters[0] goes to index 1. A "?" without a
        // value stays NULL; a value too many fails to bind and ends the run before the first step.
        const int index = static_cast<int>(i) + 1;
        const SqlValue& value = parameters[i];
        int result = SQLITE_OK;
        if (auto* integer = std::get_if<int64_t>(&value))
            result = sqlite3_bind_int64(statement, index, *integer);
        else if (auto* real = std::get_if<double>(&value))
            result = sqlite3_bind_double(statement, index, *real);
        else if (auto* text = std::get_if<std::string>(&value))
            result = sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
        else
            result = sqlite3_bind_null(statement, index);
        ok = result == SQLITE_OK;
    }
    while (ok) {
        const int step = sqlite3_step(statement);
        if (step == SQLITE_DONE)
            break;
        if (step != SQLITE_ROW) {
            ok = false;
            break;
        }
        if (!onRow)
            continue;
        SqlRow row;
        const int columns = sqlite3_column_count(statement);
        for (int c = 0; c < columns; ++c) {
            switch (sqlite3_column_type(statement, c)) {
            case SQLITE_INTEGER: row.emplace_back(static_cast<int64_t>(sqlite3_column_int64(statement, c))); break;
            case SQLITE_FLOAT: row.emplace_back(sqlite3_column_double(statement, c)); break;
            case SQLITE_NULL: row.emplace_back(std::monostate{}); break;
            default: {
                // Blobs arrive here as well as texts. The pointer is fetched before the byte
                // count, so that the count is that of the text form; the explicit size keeps
                // embedded zero bytes.
                const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
                const int size = sqlite3_column_bytes(statement, c);
                row.emplace_back(bytes ? std::string(bytes, static_cast<size_t>(size)) : std::string());
            }
            }
        }
        onRow(row);
    }
    sqlite3_finalize(statement);
    return ok;
}

// A SELECT leaves SQLite's count alone, so it still tells of the INSERT, UPDATE or DELETE before
// it.
int64_t SqliteDatabase::Changes() const { return m_db ? sqlite3_changes(m_db) : 0; }

std::string SqlText(const SqlRow& row, size_t column)
{
    if (column >= row.size())
        return {};
    const SqlValue& value = row[column];
    if (auto* text = std::get_if<std::string>(&value))
        return *text;
    if (auto* integer = std::get_if<int64_t>(&value))
        return std::to_string(*integer);
    if (auto* real = std::get_if<double>(&value))
        return std::to_string(*real);
    return {};
}

double SqlReal(const SqlRow& row, size_t column)
{
    if (column >= row.size())
        return 0.0;
    if (auto* real = std::get_if<double>(&row[column]))
        return *real;
    if (auto* integer = std::get_if<int64_t>(&row[column]))
        return static_cast<double>(*integer);
    return 0.0;
}

int64_t SqlInteger(const SqlRow& row, size_t column)
{
    if (column >= row.size())
        return 0;
    if (auto* integer = std::get_if<int64_t>(&row[column]))
        return *integer;
    // The fraction is cut off toward zero: 2.9 gives 2 and -2.9 gives -2.
    if (auto* real = std::get_if<double>(&row[column]))
        return static_cast<int64_t>(*real);
    return 0;
}

} // namespace platform
