#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

// A SQLite 3 database file. Statement texts are fixed by the caller; every
// value that comes from elsewhere is bound as a parameter ("?"), never
// written into the text.
//
// Threads: one object is used by one thread at a time (the caller locks).
struct sqlite3;

namespace platform {

using SqlValue = std::variant<std::monostate, int64_t, double, std::string>;
using SqlRow = std::vector<SqlValue>;

class SqliteDatabase {
public:
    SqliteDatabase() = default;
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // Opens the file (UTF-8 path) for reading and writing, creating it when
    // missing, and reads its schema version: a file that is not a database
    // (or cannot be opened) answers false and leaves the object closed.
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return m_db != nullptr; }

    // Runs one statement, binding `parameters` to its "?" in order and
    // handing every result row to `onRow`. True when it ran to the end.
    bool Run(const std::string& sql, const std::vector<SqlValue>& parameters = {},
             const std::function<void(const SqlRow&)>& onRow = {});

    // Rows changed by the last statement.
    int64_t Changes() const;

private:
    sqlite3* m_db = nullptr;
};

// The text of a row's column: empty for NULL and for a column that is not
// there; numbers are written in decimal.
std::string SqlText(const SqlRow& row, size_t column);
double SqlReal(const SqlRow& row, size_t column);
int64_t SqlInteger(const SqlRow& row, size_t column);

} // namespace platform
