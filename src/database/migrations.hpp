#pragma once
// The schema migrations: the compiled-in list (frozen once released: each text is checksummed),
// their SHA-256 checksums, and the runner with its backup copy before an upgrade.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "database/sqlite.hpp"

namespace tovalin {

struct Migration {
    std::string_view name;
    std::string_view sql;
    std::uint64_t version;
};

// The twenty migrations, in version order.
std::span<const Migration> migrations();

// SHA-256 of the exact text, 64 lower-case hex digits.
std::string migration_checksum(std::string_view sql);

// Brings the connection's schema to the last version of `list` (whose versions are 1..n in
// order). Tests pass a prefix of migrations() to stop at an earlier version.
Status run_migrations(sqlite::Connection& conn, std::span<const Migration> list);

}  // namespace tovalin
