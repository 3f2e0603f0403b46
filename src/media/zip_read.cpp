/*
 * Reads a ZIP archive held in memory: it locates the central directory, decodes its records and
 * hands out each entry's stored bytes as a view, without decompressing them. ZipReader::open must
 * come first and fixes the directory's bounds and entry count. check_central_directory and the
 * cursor then walk the records through read_record, each record giving the offset of the next.
 * Offsets and lengths taken from the archive are checked with `fits` before the bytes they point
 * to are used.
 */
#include "media/zip_read.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "core/try.hpp"

namespace tovalin {

namespace {

using namespace zip_format;

// ZIP numbers are little-endian: bytes 34 12 give 0x1234. These readers do no bounds check, so the
// caller must have established that the bytes exist.
std::uint16_t u16(std::string_view b, std::uint64_t at) {
    return std::uint16_t(std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8);
}
std::uint32_t u32(std::string_view b, std::uint64_t at) {
    return std::uint32_t(u16(b, at)) | std::uint32_t(u16(b, at + 2)) << 16;
}
std::uint64_t u64(std::string_view b, std::uint64_t at) {
    return std::uint64_t(u32(b, at)) | std::uint64_t(u32(b, at + 4)) << 32;
}

// `length` bytes from `offset` lie inside `[0, end)`, without overflow.
bool fits(std::uint64_t offset, std::uint64_t length, std::uint64_t end) {
    // The first test must precede the subtraction: with offset 10 and end 4, `end - offset` would
    // wrap to a huge number.
    return offset <= end && length <= end - offset;
}

}  // namespace

Result<ZipReader> ZipReader::open(std::string_view bytes) {
    const std::uint64_t size = bytes.size();
    if (size < kEndSize) return fail("no end of central directory record");
    // The end record is the last 22 bytes plus its comment; the comment may hold anything,
    // so the record must end exactly at the end of the bytes.
    std::optional<std::uint64_t> end;
    // The comment length is a 16-bit field, so the record starts at most 65,535 bytes before its
    // last possible place. For 70,000 bytes the search covers 69,978 down to 4,443.
    const std::uint64_t lowest = size - kEndSize > 0xffff ? size - kEndSize - 0xffff : 0;
    // Starting one too high and decrementing inside the condition lets the body see `lowest`
    // itself, even 0, without the unsigned counter wrapping before a comparison.
    for (std::uint64_t at = size - kEndSize + 1; at-- > lowest;) {
        if (u32(bytes, at) == kEndSignature && at + kEndSize + u16(bytes, at + 20) == size) {
            end = at;
            break;
        }
    }
    if (!end) return fail("no end of central directory record");
    const std::uint64_t e = *end;
    std::uint64_t disk = u16(bytes, e + 4), cd_disk = u16(bytes, e + 6);
    std::uint64_t on_disk = u16(bytes, e + 8), count = u16(bytes, e + 10);
    std::uint64_t cd_size = u32(bytes, e + 12), cd_offset = u32(bytes, e + 16);
    // The directory must end before the end record, or before the ZIP64 record when there is one.
    std::uint64_t cd_limit = e;

    // The ZIP64 locator sits directly before the end record. When its signature is there, the
    // values of the ZIP64 record replace all those read above, whether or not these were all ones.
    if (e >= kZip64LocatorSize && u32(bytes, e - kZip64LocatorSize) == kZip64LocatorSignature) {
        const std::uint64_t l = e - kZip64LocatorSize;
        std::uint64_t record = u64(bytes, l + 8);
        if (u32(bytes, l + 4) != 0 || u32(bytes, l + 16) > 1) return fail("archive spans several disks");
        if (!fits(record, kZip64EndSize, l) || u32(bytes, record) != kZip64EndSignature)
            return fail("ZIP64 end of central directory record missing");
        disk = u32(bytes, record + 16);
        cd_disk = u32(bytes, record + 20);
        on_disk = u64(bytes, record + 24);
        count = u64(bytes, record + 32);
        cd_size = u64(bytes, record + 40);
        cd_offset = u64(bytes, record + 48);
        cd_limit = record;
    }
    if (disk != 0 || cd_disk != 0 || on_disk != count) return fail("archive spans several disks");
    if (!fits(cd_offset, cd_size, cd_limit)) return fail("central directory lies outside the archive");
    return ZipReader(bytes, count, cd_offset, cd_size);
}

// Decodes the central record at `offset` and sets `next` to the one after it, only on success. The
// fixed part is checked first, because the lengths of the variable part are read from it.
Result<ZipEntry> ZipReader::read_record(std::uint64_t offset, std::uint64_t& next) const {
    const std::uint64_t cd_end = m_cd_offset + m_cd_size;
    const std::string_view b = m_bytes;
    if (!fits(offset, kCentralSize, cd_end) || u32(b, offset) != kCentralSignature)
        return fail("central directory record missing at {}", offset);
    std::uint64_t name_length = u16(b, offset + 28), extra_length = u16(b, offset + 30);
    std::uint64_t comment_length = u16(b, offset + 32);
    if (!fits(offset + kCentralSize, name_length + extra_length + comment_length, cd_end))
        return fail("central directory record at {} is cut short", offset);

    ZipEntry entry;
    entry.made_by = u16(b, offset + 4);
    entry.flags = u16(b, offset + 8);
    entry.method = u16(b, offset + 10);
    entry.crc32 = u32(b, offset + 16);
    entry.compressed_size = u32(b, offset + 20);
    entry.uncompressed_size = u32(b, offset + 24);
    std::uint64_t disk = u16(b, offset + 34);
    entry.external_attributes = u32(b, offset + 38);
    entry.local_header_offset = u32(b, offset + 42);
    entry.name = b.substr(offset + kCentralSize, name_length);

    // A field that does not fit in its 32 bits is all ones here and follows in the ZIP64
    // extra field, in this order.
    std::uint64_t at = offset + kCentralSize + name_length;
    const std::uint64_t extra_end = at + extra_length;
    // One to three leftover bytes cannot hold a field header and are ignored.
    while (at + 4 <= extra_end) {
        std::uint16_t id = u16(b, at), length = u16(b, at + 2);
        at += 4;
        if (length > extra_end - at) return fail("extra field of record at {} is cut short", offset);
        if (id == 0x0001) {
            std::uint64_t field = at, field_end = at + length;
            auto take = [&](std::uint64_t& value, std::uint64_t width) -> bool {
                if (field + width > field_end) return false;
                value = width == 8 ? u64(b, field) : u32(b, field);
                field += width;
                return true;
            };
            constexpr std::uint64_t all32 = 0xffffffff;
            // Only fields that are all ones take bytes from the extra field, and `take` advances
            // only then. If the uncompressed size and the header offset are all ones but the
            // compressed size is not, the offset is read from bytes 8 to 15.
            if ((entry.uncompressed_size == all32 && !take(entry.uncompressed_size, 8)) ||
                (entry.compressed_size == all32 && !take(entry.compressed_size, 8)) ||
                (entry.local_header_offset == all32 && !take(entry.local_header_offset, 8)) ||
                (disk == 0xffff && !take(disk, 4)))
                return fail("ZIP64 extra field of record at {} is cut short", offset);
        }
        at += length;
    }
    if (disk != 0) return fail("entry at {} lies on another disk", offset);
    next = extra_end + comment_length;
    return entry;
}

// Decodes every record once and discards the results, so a malformed one is found before entries
// are used. Dividing the directory size avoids overflow from a huge count: 100 bytes have room for
// at most two records.
Status ZipReader::check_central_directory() const {
    // Every record takes at least 46 bytes.
    if (m_count > m_cd_size / kCentralSize) return fail("{} entries cannot fit in the central directory", m_count);
    std::uint64_t offset = m_cd_offset;
    for (std::uint64_t i = 0; i < m_count; ++i) {
        std::uint64_t next = 0;
        TRY(read_record(offset, next));
        offset = next;
    }
    return {};
}

// An empty optional marks the end. The position moves only after a record was read, so calling
// again after a failure meets the same record.
Result<std::optional<ZipEntry>> ZipReader::Cursor::next() {
    if (m_read >= m_reader->m_count) return std::optional<ZipEntry>();
    std::uint64_t next = 0;
    auto record = TRY(m_reader->read_record(m_offset, next));
    m_offset = next;
    ++m_read;
    return std::optional<ZipEntry>(record);
}

Result<std::string_view> ZipReader::entry_data(const ZipEntry& entry) const {
    const std::uint64_t size = m_bytes.size(), at = entry.local_header_offset;
    if (!fits(at, kLocalSize, size) || u32(m_bytes, at) != kLocalSignature)
        return fail("local header missing at {}", at);
    // The name and extra lengths must come from the local header, as they can differ from those in
    // the central record. The data size is taken from the central record.
    std::uint64_t start = at + kLocalSize + u16(m_bytes, at + 26) + u16(m_bytes, at + 28);
    if (!fits(start, entry.compressed_size, size)) return fail("entry data lies outside the archive");
    return m_bytes.substr(start, entry.compressed_size);
}

// Continues a running checksum: start with 0 and pass each result back in for the next piece.
// Empty input returns `crc` unchanged.
std::uint32_t zip_crc32(std::uint32_t crc, std::string_view bytes) {
    // zlib takes the length as 32 bits; feed it in pieces below that.
    while (!bytes.empty()) {
        // With a 32-bit uInt, 5 GiB takes two rounds: 4,294,967,295 bytes, then 1,073,741,825.
        std::size_t n = std::min<std::size_t>(bytes.size(), std::numeric_limits<uInt>::max());
        crc = std::uint32_t(::crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), uInt(n)));
        bytes.remove_prefix(n);
    }
    return crc;
}

}  // namespace tovalin
