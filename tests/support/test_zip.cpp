/*
 * Writes ZIP archives byte by byte into a string, and builds clip archives with a manifest and
 * WebP frames for them. Local headers and data come first while their offsets are noted, then the
 * central directory that refers to those offsets, then the optional ZIP64 records and the end
 * record. Overrides go into the headers as given and are not checked against the data.
 */
#include "support/test_zip.hpp"

#include <zlib.h>

#include "media/manifest.hpp"
#include "support/media_fixtures.hpp"

namespace tovalin::testing {

namespace {

// ZIP fields are little-endian: 0x1234 is written as 34 12. The wider writers build on this one,
// low half first.
void put16(std::string& out, std::uint64_t v) {
    out += char(v & 0xff);
    out += char((v >> 8) & 0xff);
}
void put32(std::string& out, std::uint64_t v) {
    put16(out, v & 0xffff);
    put16(out, (v >> 16) & 0xffff);
}
void put64(std::string& out, std::uint64_t v) {
    put32(out, v & 0xffffffff);
    put32(out, v >> 32);
}

// Serves both as the limit from which a value no longer fits a 32-bit field and as the marker that
// sends a reader to the ZIP64 value.
constexpr std::uint64_t kAll32 = 0xffffffff;

// The fields both headers carry in the same order: version needed, flags, method, time and
// date (1980-01-01), CRC-32.
void put_shared_fields(std::string& out, const TestZipEntry& e, std::uint32_t crc) {
    put16(out, 20);
    put16(out, e.flags);
    put16(out, e.method);
    put16(out, 0);
    // The date packs the day in the low five bits, the month above it and the years since 1980 on
    // top: 1 + (1 << 5) = 0x21.
    put16(out, 0x21);
    put32(out, crc);
}

std::uint32_t crc_of(const TestZipEntry& e, const std::string& data) {
    return e.crc ? *e.crc : std::uint32_t(::crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
}

}  // namespace

std::string make_test_zip(const std::vector<TestZipEntry>& entries, const TestZipOptions& options) {
    std::string out;
    std::vector<std::uint64_t> offsets;
    for (const auto& e : entries) {
        // A sharing entry still adds an offset, so offsets and entries keep the same indexes. The
        // entry it names must come earlier; otherwise at() throws.
        if (e.shares_data_of) {
            offsets.push_back(offsets.at(*e.shares_data_of));
            continue;
        }
        offsets.push_back(out.size());
        const std::string& local_name = e.local_name ? *e.local_name : e.name;
        std::uint32_t crc = crc_of(e, e.data);
        put32(out, 0x04034b50);
        put_shared_fields(out, e, crc);
        // The local header states the real length even when declared_size is set, so the two
        // headers can disagree about the size.
        put32(out, e.data.size());
        put32(out, e.data.size());
        put16(out, local_name.size());
        put16(out, 0);
        out += local_name;
        out += e.data;
    }

    const std::uint64_t cd_offset = out.size();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        // The checksum and size of a sharing entry come from the bytes its offset leads to, not
        // from its own data.
        const auto& data = e.shares_data_of ? entries[*e.shares_data_of].data : e.data;
        std::uint32_t crc = crc_of(e, data);
        std::uint64_t size = e.declared_size ? *e.declared_size : data.size();
        std::string extra;
        // The ZIP64 extra field holds only the values whose 32-bit fields are saturated, sizes
        // before offset. A declared size of 0x100000000 at a small offset gives 16 bytes of values
        // and, with the tag and length, 20 bytes of extra field.
        if (size >= kAll32 || offsets[i] >= kAll32) {
            std::string fields;
            if (size >= kAll32) {
                put64(fields, size);
                put64(fields, size);
            }
            if (offsets[i] >= kAll32) put64(fields, offsets[i]);
            put16(extra, 0x0001);
            put16(extra, fields.size());
            extra += fields;
        }
        put32(out, 0x02014b50);
        put16(out, e.made_by);
        put_shared_fields(out, e, crc);
        put32(out, size >= kAll32 ? kAll32 : size);
        put32(out, size >= kAll32 ? kAll32 : size);
        put16(out, e.name.size());
        put16(out, extra.size());
        // Comment length, starting disk and internal attributes, all zero.
        put16(out, 0);
        put16(out, 0);
        put16(out, 0);
        put32(out, e.external_attributes);
        put32(out, offsets[i] >= kAll32 ? kAll32 : offsets[i]);
        out += e.name;
        out += extra;
    }
    // Measured before any end record is added, because the size covers the directory's entries
    // alone.
    const std::uint64_t cd_size = out.size() - cd_offset;
    const std::uint64_t count = options.declared_count ? *options.declared_count : entries.size();

    if (options.zip64) {
        const std::uint64_t record = out.size();
        put32(out, 0x06064b50);
        // The record's size leaves out its signature and this field itself: 2 + 2 + 4 + 4 + 4 * 8
        // = 44 bytes follow.
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, count);
        put64(out, count);
        put64(out, cd_size);
        put64(out, cd_offset);
        put32(out, 0x07064b50);
        put32(out, 0);
        // The locator gives the offset of the ZIP64 end record, which is why that was noted before
        // the record was written.
        put64(out, record);
        put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // Without ZIP64 just the low 16 bits of the count are kept, so a declared count of 65537 is
    // written as 1.
    put16(out, options.zip64 ? 0xffff : count & 0xffff);
    put16(out, options.zip64 ? 0xffff : count & 0xffff);
    put32(out, options.zip64 ? kAll32 : cd_size);
    put32(out, options.zip64 ? kAll32 : cd_offset);
    put16(out, options.trailing.size());
    out += options.trailing;
    return out;
}

std::string fake_webp_frame(std::size_t size) {
    // A real 64 x 64 lossless header (the size clip_entries' manifest gives), padded to `size`.
    std::string frame = webp_solid_lossless(64, 64);
    // A size below the real header's length leaves the frame longer than asked, since cutting it
    // would break the header.
    if (frame.size() < size) frame.resize(size, '\0');
    frame.replace(4, 4, std::string(4, '\0'));
    // The RIFF size leaves out the first eight bytes and must follow the padding: a frame of 1000
    // bytes stores 992, written as e0 03 00 00.
    auto riff = static_cast<std::uint32_t>(frame.size() - 8);
    for (int i = 0; i < 4; ++i) frame[4 + i] = static_cast<char>((riff >> (8 * i)) & 0xff);
    return frame;
}

std::vector<TestZipEntry> clip_entries(const std::string& key, std::size_t frames, std::size_t frame_size) {
    Manifest manifest;
    manifest.clip_key = key;
    manifest.fps = 8;
    manifest.width = 64;
    manifest.height = 64;
    std::vector<TestZipEntry> entries;
    for (std::size_t i = 0; i < frames; ++i) {
        manifest.frames.push_back(frame_file_name(i));
        entries.push_back(TestZipEntry::file(key + "/" + frame_file_name(i), fake_webp_frame(frame_size)));
    }
    // The manifest is made last, when its frame list is complete, but goes in front so that it is
    // the archive's first entry.
    entries.insert(entries.begin(), TestZipEntry::file(key + "/" + kManifestFileName, manifest_text(manifest)));
    return entries;
}

}  // namespace tovalin::testing
