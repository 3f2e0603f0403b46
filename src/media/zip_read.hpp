#pragma once
// A reader of ZIP archives held in memory: the end record (and the ZIP64 locator and record),
// the central directory walked one entry at a time, and each entry's local header. Pure
// format code: it allocates nothing from sizes read in the archive, keeps no table of entries
// and writes nothing; policy (names, limits, where bytes go) belongs to the caller.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/result.hpp"

namespace tovalin {

// The ZIP format's record signatures and fixed header sizes, for the reader and the writer.
namespace zip_format {
inline constexpr std::uint32_t kLocalSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralSignature = 0x02014b50;
inline constexpr std::uint32_t kEndSignature = 0x06054b50;
inline constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
inline constexpr std::uint64_t kLocalSize = 30;
inline constexpr std::uint64_t kCentralSize = 46;
inline constexpr std::uint64_t kEndSize = 22;
inline constexpr std::uint64_t kZip64LocatorSize = 20;
inline constexpr std::uint64_t kZip64EndSize = 56;
}  // namespace zip_format

// One central-directory record. Names, sizes and the CRC come from here, never from the local
// header. `name` points into the archive's bytes.
struct ZipEntry {
    std::string_view name;
    std::uint16_t made_by = 0;  // "version made by": upper byte is the system (3: Unix)
    std::uint16_t flags = 0;
    std::uint16_t method = 0;  // 0: stored
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t local_header_offset = 0;
    std::uint32_t external_attributes = 0;

    bool encrypted() const { return (flags & 0x0001) != 0 || (flags & 0x0040) != 0; }
    bool made_on_unix() const { return (made_by >> 8) == 3; }
    // The Unix mode in the upper half of the external attributes, or 0 off Unix.
    std::uint32_t unix_mode() const { return made_on_unix() ? external_attributes >> 16 : 0; }
};

class ZipReader {
public:
    // Finds the end record (ZIP64 when its locator is present). Single disk only. Reads no
    // central-directory record yet, so the entry count can be judged before any of them.
    static Result<ZipReader> open(std::string_view bytes);

    // The count the end record (or the ZIP64 record) announces.
    std::uint64_t entry_count() const { return m_count; }

    // Walks the whole central directory once: every record well formed and inside it, and
    // exactly entry_count() of them. Allocates nothing.
    Status check_central_directory() const;

    // The next central-directory record; nullopt after the last. Call after a successful
    // check_central_directory(), which makes every step here succeed.
    class Cursor {
    public:
        Result<std::optional<ZipEntry>> next();

    private:
        friend class ZipReader;
        Cursor(const ZipReader& reader, std::uint64_t offset) : m_reader(&reader), m_offset(offset) {}
        const ZipReader* m_reader;
        std::uint64_t m_offset;
        std::uint64_t m_read = 0;
    };
    Cursor entries() const { return Cursor(*this, m_cd_offset); }

    // The entry's stored bytes, after its local header: the local signature present, the data
    // starting at the header + 30 + its own name and extra lengths, `compressed_size` bytes of
    // it inside the archive. Compression and encryption are the caller's to refuse.
    Result<std::string_view> entry_data(const ZipEntry& entry) const;

private:
    ZipReader(std::string_view bytes, std::uint64_t count, std::uint64_t cd_offset, std::uint64_t cd_size)
        : m_bytes(bytes), m_count(count), m_cd_offset(cd_offset), m_cd_size(cd_size) {}
    Result<ZipEntry> read_record(std::uint64_t offset, std::uint64_t& next) const;

    std::string_view m_bytes;
    std::uint64_t m_count;
    std::uint64_t m_cd_offset;
    std::uint64_t m_cd_size;
};

// The CRC-32 of ZIP (zlib's), continued from `crc`.
std::uint32_t zip_crc32(std::uint32_t crc, std::string_view bytes);

}  // namespace tovalin
