#pragma once
// A thin RAII layer over SQLite: one owned connection, prepared statements with numbered
// parameters, typed column reads with the storage-class rules, and deferred transactions.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/try.hpp"

namespace tovalin::sqlite {

class Statement;

class Connection {
public:
    explicit Connection(sqlite3* db) : m_db(db) {}
    sqlite3* get() const { return m_db.get(); }
    // The message of the last failing call on this connection.
    std::string error_message() const;
    // Runs one or more statements as a batch.
    Status exec(std::string_view sql);
    Result<Statement> prepare(std::string_view sql);
    // True while a transaction is open (autocommit off).
    bool in_transaction() const;
    // Closes the connection now; fails with SQLite's text while statements of it are still open
    // (the handle then stays with this object and is released once they are done).
    Status close();

private:
    struct Close {
        void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    };
    std::unique_ptr<sqlite3, Close> m_db;
};

// Name of a storage class as reported in column errors ("Null", "Integer", "Real", "Text", "Blob").
std::string_view storage_class_name(int type);

class Statement {
public:
    Statement(sqlite3_stmt* stmt, sqlite3* db) : m_stmt(stmt), m_db(db) {}

    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
    Statement& bind(int index, double value);
    Statement& bind(int index, std::string_view value);
    Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, std::nullptr_t);
    Statement& bind(int index, const std::optional<std::string>& value);

    // true: a row is ready; false: done. A bind failure surfaces here.
    Result<bool> step();
    // Steps to the end, ignoring rows.
    Status run();
    // Steps to the end, reading column `index` of every row as text.
    Result<std::vector<std::string>> texts(int index);

    int column_type(int index) const { return sqlite3_column_type(m_stmt.get(), index); }
    std::string column_name(int index) const;
    // Typed reads by the column rules; a wrong storage class (NULL included) fails with
    // "Invalid column type {} at index: {}, name: {}".
    Result<std::string> text(int index) const;
    Result<std::optional<std::string>> opt_text(int index) const;
    Result<std::int64_t> int64(int index) const;
    Result<double> real(int index) const;   // REAL, or INTEGER converted
    Result<bool> boolean(int index) const;  // INTEGER, 0 false, anything else true
    Result<std::uint32_t> u32_clamped(int index) const;

private:
    std::unexpected<std::string> type_error(int index) const;
    struct Finalize {
        void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
    };
    std::unique_ptr<sqlite3_stmt, Finalize> m_stmt;
    sqlite3* m_db;
    std::optional<std::string> m_bind_error;
};

// BEGIN DEFERRED, the work, COMMIT. On any failure ROLLBACK is sent while a transaction is
// still open (its own failure ignored) and the first error is returned.
template <class F>
auto transaction(Connection& conn, F&& work) -> decltype(work()) {
    TRY(conn.exec("BEGIN DEFERRED"));
    auto result = work();
    if (result) {
        if (auto committed = conn.exec("COMMIT"); !committed) result = std::unexpected(committed.error());
    }
    if (!result && conn.in_transaction()) (void)conn.exec("ROLLBACK");
    return result;
}

}  // namespace tovalin::sqlite
