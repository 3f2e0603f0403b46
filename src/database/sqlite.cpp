/*
 * Wraps the SQLite C calls so that failures come back as error texts instead of result codes. A
 * Connection prepares Statements, which are bound by number, stepped, and then read column by
 * column. Binding reports nothing itself: its first error is held in the statement and returned by
 * the next step, which allows bind calls to be chained. Column reads check the stored type before
 * fetching, so SQLite's silent conversions do not come into play.
 */
#include "database/sqlite.hpp"

#include <limits>

#include "core/try.hpp"
#include "core/utf8.hpp"

namespace tovalin::sqlite {

namespace {

// SQLite's own text for a full disk ("database or disk is full") reads as a damaged database.
constexpr const char* kDiskFullText = "disk full";

// The low byte of an extended code is its primary code: 266, a read error, masks to 10, the
// general I/O error. A null message falls back to SQLite's generic text for the code.
std::string error_text(int rc, const char* message) {
    if ((rc & 0xff) == SQLITE_FULL) return kDiskFullText;
    return message ? message : sqlite3_errstr(rc);
}

}  // namespace

std::string Connection::error_message() const {
    return error_text(sqlite3_extended_errcode(m_db.get()), sqlite3_errmsg(m_db.get()));
}

Status Connection::exec(std::string_view sql) {
    // sqlite3_exec reads up to a terminating NUL, which a string_view does not promise, hence the
    // copy.
    std::string text(sql);
    char* message = nullptr;
    int rc = sqlite3_exec(m_db.get(), text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        std::string out = error_text(rc, message);
        // SQLite allocated the message and the caller must free it; its text has already been
        // copied into the result.
        sqlite3_free(message);
        return fail(std::move(out));
    }
    return {};
}

// The length is passed along, so the text needs no terminator. Just the first statement in it is
// compiled; use exec for a batch.
Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(m_db.get(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return fail(error_message());
    }
    // The statement borrows the raw connection pointer for its error texts, so it must not be used
    // after the connection is gone.
    return Statement(stmt, m_db.get());
}

// Uses sqlite3_close, which refuses while statements are open, where the destructor's
// sqlite3_close_v2 would defer the closing. On success the pointer is released so that the
// destructor does not close it again, and a second call finds it null and succeeds.
Status Connection::close() {
    if (!m_db) return {};
    int rc = sqlite3_close(m_db.get());
    if (rc != SQLITE_OK) return fail(error_text(rc, sqlite3_errmsg(m_db.get())));
    (void)m_db.release();
    return {};
}

// SQLite may roll back by itself after some errors. The transaction helper asks here first, so it
// does not send a ROLLBACK with nothing open.
bool Connection::in_transaction() const {
    return sqlite3_get_autocommit(m_db.get()) == 0;
}

std::string_view storage_class_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "Integer";
        case SQLITE_FLOAT:
            return "Real";
        case SQLITE_TEXT:
            return "Text";
        case SQLITE_BLOB:
            return "Blob";
        default:
            return "Null";
    }
}

// Every overload keeps the first error and lets the chain go on. Binding index 3 of a
// two-parameter statement therefore shows up at step, even if later binds succeed.
Statement& Statement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(m_stmt.get(), index, value) != SQLITE_OK && !m_bind_error)
        m_bind_error = sqlite3_errmsg(m_db);
    return *this;
}
Statement& Statement::bind(int index, double value) {
    if (sqlite3_bind_double(m_stmt.get(), index, value) != SQLITE_OK && !m_bind_error)
        m_bind_error = sqlite3_errmsg(m_db);
    return *this;
}
// SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the view may point to a temporary. A
// view with a null data pointer binds NULL, not an empty string.
Statement& Statement::bind(int index, std::string_view value) {
    if (sqlite3_bind_text64(m_stmt.get(), index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
            SQLITE_OK &&
        !m_bind_error)
        m_bind_error = sqlite3_errmsg(m_db);
    return *this;
}
Statement& Statement::bind(int index, std::nullptr_t) {
    if (sqlite3_bind_null(m_stmt.get(), index) != SQLITE_OK && !m_bind_error) m_bind_error = sqlite3_errmsg(m_db);
    return *this;
}
Statement& Statement::bind(int index, const std::optional<std::string>& value) {
    return value ? bind(index, std::string_view(*value)) : bind(index, nullptr);
}

Result<bool> Statement::step() {
    if (m_bind_error) return fail(*m_bind_error);
    int rc = sqlite3_step(m_stmt.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(error_text(sqlite3_extended_errcode(m_db), sqlite3_errmsg(m_db)));
}

Status Statement::run() {
    for (;;) {
        auto row = TRY(step());
        if (!row) return {};
    }
}

// A NULL or non-text value in any row fails the whole call, and the texts read so far are dropped.
Result<std::vector<std::string>> Statement::texts(int index) {
    std::vector<std::string> out;
    for (;;) {
        auto row = TRY(step());
        if (!row) return out;
        auto value = TRY(text(index));
        out.push_back(std::move(value));
    }
}

std::string Statement::column_name(int index) const {
    const char* name = sqlite3_column_name(m_stmt.get(), index);
    return name ? name : "";
}

std::unexpected<std::string> Statement::type_error(int index) const {
    return fail("Invalid column type {} at index: {}, name: {}", storage_class_name(column_type(index)), index,
                column_name(index));
}

// The type is tested first because sqlite3_column_text would convert a number to text. The byte
// count is asked for after the text so that it matches that form, and it keeps embedded NULs.
Result<std::string> Statement::text(int index) const {
    if (column_type(index) != SQLITE_TEXT) return type_error(index);
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt.get(), index));
    std::string out(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(m_stmt.get(), index)));
    if (!is_valid_utf8(out)) return fail("Invalid UTF-8 text at index: {}, name: {}", index, column_name(index));
    return out;
}

// Only NULL becomes an empty optional; a number or blob still fails as in text.
Result<std::optional<std::string>> Statement::opt_text(int index) const {
    if (column_type(index) == SQLITE_NULL) return std::optional<std::string>{};
    auto t = TRY(text(index));
    return std::optional<std::string>(std::move(t));
}

Result<std::int64_t> Statement::int64(int index) const {
    if (column_type(index) != SQLITE_INTEGER) return type_error(index);
    return static_cast<std::int64_t>(sqlite3_column_int64(m_stmt.get(), index));
}

// Integers beyond 2^53 in magnitude may be rounded by the conversion to double.
Result<double> Statement::real(int index) const {
    int type = column_type(index);
    if (type == SQLITE_FLOAT) return sqlite3_column_double(m_stmt.get(), index);
    if (type == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(m_stmt.get(), index));
    return type_error(index);
}

Result<bool> Statement::boolean(int index) const {
    auto v = TRY(int64(index));
    return v != 0;
}

// Out-of-range values are clamped, not wrapped: -5 gives 0 and 5000000000 gives 4294967295. A NULL
// or non-integer column is still an error.
Result<std::uint32_t> Statement::u32_clamped(int index) const {
    auto v = TRY(int64(index));
    if (v < 0) return 0u;
    if (v > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

}  // namespace tovalin::sqlite
