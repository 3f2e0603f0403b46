#pragma once
// A small ZIP writer for the archive tests, the fuzz seeds and the benchmarks: stored entries
// whose every header field can be set to lie (names, sizes, counts, CRCs, methods, modes, where
// the data is), written the way a hostile server could.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovalin::testing {

struct TestZipEntry {
    std::string name;                       // the central directory's name
    std::string data;                       // the stored bytes
    std::optional<std::string> local_name;  // the local header's name, when it differs
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint16_t made_by = 0x0314;                      // Unix, version 2.0
    std::uint32_t external_attributes = 0100644u << 16;  // a regular file
    std::optional<std::uint32_t> crc;                    // else the data's own
    std::optional<std::uint64_t> declared_size;          // both sizes in the central directory
    // Points this entry's local header offset at an earlier entry's (that entry's data is
    // shared, nothing of this entry is written before the central directory).
    std::optional<std::size_t> shares_data_of;

    static TestZipEntry file(std::string name, std::string data) { return {std::move(name), std::move(data)}; }
    static TestZipEntry folder(std::string name) {
        TestZipEntry e{std::move(name), {}};
        e.external_attributes = 040755u << 16;
        return e;
    }
    static TestZipEntry symlink(std::string name, std::string target) {
        TestZipEntry e{std::move(name), std::move(target)};
        e.external_attributes = 0120777u << 16;
        return e;
    }
};

struct TestZipOptions {
    std::optional<std::uint64_t> declared_count;  // the end record's entry count
    bool zip64 = false;                           // a ZIP64 end record and locator
    std::string trailing;                         // bytes after the end record, inside its comment length
};

std::string make_test_zip(const std::vector<TestZipEntry>& entries, const TestZipOptions& options = {});

// Bytes that pass the clip manifest reader's frame check (a WebP container header).
std::string fake_webp_frame(std::size_t size = 32);
// `<key>/manifest.json` for `frames` frames and the frames `<key>/0000.webp`…
std::vector<TestZipEntry> clip_entries(const std::string& key, std::size_t frames = 2, std::size_t frame_size = 32);

}  // namespace tovalin::testing
