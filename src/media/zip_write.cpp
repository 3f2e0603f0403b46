/*
 * Serializes an archive front to back through a sink, never going back to patch earlier bytes.
 * add_stored sends a local header and the data, and remembers what the central directory will
 * need; finish turns that memory into the directory and the closing records. Both go through emit,
 * whose running offset supplies the recorded positions. A sink failure or a call to finish closes
 * the writer for good, while an entry refused for its name or size leaves it usable.
 */
#include "media/zip_write.hpp"

#include <algorithm>
#include <limits>

#include "media/zip_read.hpp"

namespace tovalin {
namespace {

using namespace zip_format;
constexpr std::uint16_t kZip64ExtraId = 0x0001;

constexpr std::uint16_t kMadeBy = 0x030A;  // Unix, 1.0
constexpr std::uint16_t kNeeded = 10;
constexpr std::uint16_t kNeededZip64 = 45;
constexpr std::uint16_t kUtf8NameFlag = 1u << 11;
constexpr std::uint16_t kDosTime = 0x0000;
constexpr std::uint16_t kDosDate = 0x0021;  // 1980-01-01
constexpr std::uint32_t kExternalAttributes = 0x81A40000;

// 0xFFFF and 0xFFFFFFFF are the "see the ZIP64 record" markers, so they count as overflow.
constexpr std::uint64_t kMax16 = 0xFFFF;
constexpr std::uint64_t kMax32 = 0xFFFFFFFF;

// Little-endian whatever the host's byte order: 0x0304 goes out as 04 03. Higher bits are dropped
// silently, so callers check or clamp ranges first.
void put16(std::string& out, std::uint64_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& out, std::uint64_t value) {
    put16(out, value & 0xFFFF);
    put16(out, (value >> 16) & 0xFFFF);
}

void put64(std::string& out, std::uint64_t value) {
    put32(out, value & 0xFFFFFFFF);
    put32(out, value >> 32);
}

std::uint16_t name_flags(std::string_view name) {
    bool high = std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; });
    return high ? kUtf8NameFlag : 0;
}

}  // namespace

// The offset advances only after the sink accepts the bytes. After a failure it is unknown how
// much of the chunk arrived, so m_failed bars further entries.
Status ZipWriter::emit(std::string_view bytes) {
    if (auto written = m_sink(bytes); !written) {
        m_failed = true;
        return written;
    }
    m_offset += bytes.size();
    return {};
}

Status ZipWriter::add_stored(std::string_view name, std::string_view bytes) {
    if (m_failed || m_finished) return fail("ZIP writer: the archive is already closed");
    if (name.empty() || name.size() > kMax16) return fail("ZIP writer: invalid entry name length {}", name.size());
    if (bytes.size() >= kMax32)
        return fail("ZIP writer: {} is too large ({} bytes; the limit is 4 GiB)", name, bytes.size());

    // m_offset is read before anything of this entry is emitted, so it is the position of the
    // local header. The size cast loses nothing because of the check above.
    Entry entry{std::string(name), zip_crc32(0, bytes), static_cast<std::uint32_t>(bytes.size()), m_offset};
    std::string header;
    header.reserve(30 + name.size());
    put32(header, kLocalSignature);
    put16(header, entry.offset >= kMax32 ? kNeededZip64 : kNeeded);
    put16(header, name_flags(name));
    put16(header, 0);  // stored
    put16(header, kDosTime);
    put16(header, kDosDate);
    put32(header, entry.crc);
    put32(header, entry.size);  // compressed
    put32(header, entry.size);  // uncompressed
    put16(header, name.size());
    put16(header, 0);  // extra field length
    header += name;
    if (auto written = emit(header); !written) return written;
    if (auto written = emit(bytes); !written) return written;
    // Remembered only once header and data are both out, so the directory never lists a partly
    // written entry.
    m_entries.push_back(std::move(entry));
    return {};
}

Status ZipWriter::finish() {
    if (m_failed || m_finished) return fail("ZIP writer: the archive is already closed");
    // Set before any output, so a finish that fails halfway cannot be run again and append a
    // second directory.
    m_finished = true;
    const std::uint64_t directory_offset = m_offset;
    std::string directory;
    for (const Entry& entry : m_entries) {
        const bool far = entry.offset >= kMax32;
        put32(directory, kCentralSignature);
        put16(directory, kMadeBy);
        put16(directory, far ? kNeededZip64 : kNeeded);
        put16(directory, name_flags(entry.name));
        put16(directory, 0);  // stored
        put16(directory, kDosTime);
        put16(directory, kDosDate);
        put32(directory, entry.crc);
        put32(directory, entry.size);
        put32(directory, entry.size);
        put16(directory, entry.name.size());
        // The extra field is 12 bytes: a 2-byte id, a 2-byte length and the 8-byte offset.
        put16(directory, far ? 12 : 0);  // extra field length
        put16(directory, 0);             // comment length
        put16(directory, 0);             // disk number start
        put16(directory, 0);             // internal attributes
        put32(directory, kExternalAttributes);
        // The marker sends readers to the 64-bit offset in the extra field. Only the offset can
        // need this, since add_stored keeps sizes below the marker.
        put32(directory, far ? kMax32 : entry.offset);
        directory += entry.name;
        if (far) {
            put16(directory, kZip64ExtraId);
            put16(directory, 8);
            put64(directory, entry.offset);
        }
    }
    const std::uint64_t count = m_entries.size();
    const std::uint64_t directory_size = directory.size();
    std::string end;
    // One value at its limit is enough: 65,534 entries still fit the plain end record, 65,535 do
    // not.
    if (count >= kMax16 || directory_size >= kMax32 || directory_offset >= kMax32) {
        const std::uint64_t zip64_end_offset = directory_offset + directory_size;
        put32(end, kZip64EndSignature);
        // The signature and this length field are not counted: 56 - 4 - 8 = 44.
        put64(end, 44);  // size of the rest of this record
        put16(end, kMadeBy);
        put16(end, kNeededZip64);
        put32(end, 0);  // this disk
        put32(end, 0);  // disk of the central directory
        put64(end, count);
        put64(end, count);
        put64(end, directory_size);
        put64(end, directory_offset);
        put32(end, kZip64LocatorSignature);
        put32(end, 0);  // disk of the ZIP64 end record
        put64(end, zip64_end_offset);
        put32(end, 1);  // disks in all
    }
    put32(end, kEndSignature);
    put16(end, 0);  // this disk
    put16(end, 0);  // disk of the central directory
    // With 70,000 entries this writes 0xFFFF, and the true count stands in the ZIP64 record above.
    put16(end, std::min(count, kMax16));
    put16(end, std::min(count, kMax16));
    put32(end, std::min(directory_size, kMax32));
    put32(end, std::min(directory_offset, kMax32));
    put16(end, 0);  // comment length
    if (auto written = emit(directory); !written) return written;
    return emit(end);
}

}  // namespace tovalin
