#pragma once
// A stored-only ZIP writer (PKWARE APPNOTE) for the clip archives this system hands out. Every
// entry has one fixed form, so that the same files always give the same bytes: stored (method
// 0), 1980-01-01 00:00:00 (DOS time 0x0000, date 0x0021), Unix mode 0100644 (external
// attributes 0x81A40000), made by 0x030A (Unix, 1.0), needs 1.0, the CRC-32 and both sizes in
// the local header (no data descriptor), no extra field, no comments; general-purpose bit 11
// only for a name holding a byte above 0x7F. ZIP64 records appear only where the format has no
// other way to say it: a local header or the central directory beyond 4 GiB, more than 65,534
// entries. An entry of 4 GiB or more is refused.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tovalin {

class ZipWriter {
public:
    // Receives the archive's bytes in order; a failure stops the writer.
    using Sink = std::function<Status(std::string_view)>;

    explicit ZipWriter(Sink sink) : m_sink(std::move(sink)) {}

    // Writes the entry's local header and its bytes.
    Status add_stored(std::string_view name, std::string_view bytes);
    // Writes the central directory and the end records; nothing can be added afterwards.
    Status finish();

    std::size_t entry_count() const { return m_entries.size(); }
    std::uint64_t bytes_written() const { return m_offset; }

private:
    struct Entry {
        std::string name;
        std::uint32_t crc = 0;
        std::uint32_t size = 0;
        std::uint64_t offset = 0;  // of the local header
    };
    Status emit(std::string_view bytes);

    Sink m_sink;
    std::vector<Entry> m_entries;
    std::uint64_t m_offset = 0;
    bool m_failed = false;
    bool m_finished = false;
};

}  // namespace tovalin
