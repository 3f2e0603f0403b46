#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>

#include "media/zip_write.hpp"

namespace tovalin {
namespace {

std::string hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::uint64_t le(std::string_view bytes, std::size_t at, int width) {
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

TEST(ZipWrite, OneEntryArchiveIsExactlyTheFixedForm) {
    std::string archive;
    ZipWriter zip([&](std::string_view bytes) -> Status {
        archive += bytes;
        return {};
    });
    ASSERT_TRUE(zip.add_stored("a/1.webp", "123456789"));
    ASSERT_TRUE(zip.finish());
    // CRC-32 of "123456789" is the standard check value cbf43926.
    const std::string name = hex("a/1.webp");
    // One header field per literal.
    // clang-format off
    const std::string expected =
        // local header: signature, needs 1.0, no flags, stored, time 0, date 1980-01-01, CRC,
        // sizes, name length, no extra field
        "504b0304" "0a00" "0000" "0000" "0000" "2100" "2639f4cb" "09000000" "09000000" "0800" "0000" + name +
        hex("123456789") +
        // central header: made by Unix 1.0, needs 1.0, …, no extra/comment, disk 0, internal 0,
        // external 0x81A40000 (0100644), local header at 0
        "504b0102" "0a03" "0a00" "0000" "0000" "0000" "2100" "2639f4cb" "09000000" "09000000" "0800" "0000"
        "0000" "0000" "0000" "0000a481" "00000000" + name +
        // end record: one entry, directory of 54 bytes at 47, no comment
        "504b0506" "0000" "0000" "0100" "0100" "36000000" "2f000000" "0000";
    // clang-format on
    EXPECT_EQ(hex(archive), expected);
}

TEST(ZipWrite, Utf8FlagOnlyForNamesWithHighBytes) {
    struct Row {
        std::string name;
        std::uint64_t flags;
    };
    const Row rows[] = {
        {"k/0001.webp", 0}, {"k/\xc3\xa9.webp", 0x0800}, {"k/~.webp", 0}, {"\xe7\x8c\xab/a.webp", 0x0800}};
    for (const Row& row : rows) {
        std::string archive;
        ZipWriter zip([&](std::string_view bytes) -> Status {
            archive += bytes;
            return {};
        });
        ASSERT_TRUE(zip.add_stored(row.name, "x"));
        ASSERT_TRUE(zip.finish());
        std::size_t central = 30 + row.name.size() + 1;
        EXPECT_EQ(le(archive, 6, 2), row.flags) << row.name;
        EXPECT_EQ(le(archive, central + 8, 2), row.flags) << row.name;
    }
}

TEST(ZipWrite, SinkFailureStopsTheWriter) {
    int calls = 0;
    ZipWriter zip([&](std::string_view) -> Status {
        if (++calls == 2) return fail("disk full");
        return {};
    });
    EXPECT_EQ(zip.add_stored("k/a.webp", "abc").error(), "disk full");
    EXPECT_FALSE(zip.add_stored("k/b.webp", "abc"));
    EXPECT_FALSE(zip.finish());
}

// Zero bytes of any length without memory behind them: untouched anonymous pages read as zero.
struct ZeroBytes {
    explicit ZeroBytes(std::size_t size) : size(size) {
        data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    }
    ~ZeroBytes() {
        if (data != MAP_FAILED) ::munmap(data, size);
    }
    std::string_view view() const { return {static_cast<const char*>(data), size}; }
    std::size_t size;
    void* data;
};

TEST(ZipWrite, EntryOfFourGibibytesIsRefused) {
    ZeroBytes zeros(0xFFFFFFFFull);
    ASSERT_NE(zeros.data, MAP_FAILED);
    std::uint64_t written = 0;
    ZipWriter zip([&](std::string_view bytes) -> Status {
        written += bytes.size();
        return {};
    });
    auto added = zip.add_stored("k/big.webp", zeros.view());
    ASSERT_FALSE(added);
    EXPECT_NE(added.error().find("k/big.webp"), std::string::npos) << added.error();
    EXPECT_EQ(written, 0u);
}

TEST(ZipWrite, OffsetsBeyondFourGibibytesGetZip64RecordsOnlyThere) {
    const std::size_t big = 0xFFFFFFF0;  // the largest size class an entry may have, nearly 4 GiB
    ZeroBytes zeros(big);
    ASSERT_NE(zeros.data, MAP_FAILED);
    std::string tail;  // everything after the big entry's data
    std::uint64_t total = 0;
    ZipWriter zip([&](std::string_view bytes) -> Status {
        if (bytes.size() != big && total > 0) tail += bytes;
        total += bytes.size();
        return {};
    });
    ASSERT_TRUE(zip.add_stored("k/0001.webp", zeros.view()));
    const std::uint64_t second_offset = total;
    ASSERT_GE(second_offset, 0xFFFFFFFFull);
    ASSERT_TRUE(zip.add_stored("k/0002.webp", "x"));
    const std::uint64_t directory_offset = total;
    ASSERT_TRUE(zip.finish());

    // The second local header: needs 4.5, otherwise the fixed form.
    ASSERT_EQ(le(tail, 0, 4), 0x04034b50u);
    EXPECT_EQ(le(tail, 4, 2), 45u);
    EXPECT_EQ(le(tail, 28, 2), 0u);
    std::size_t at = directory_offset - second_offset;
    // First central header: below 4 GiB, the plain form.
    ASSERT_EQ(le(tail, at, 4), 0x02014b50u);
    EXPECT_EQ(le(tail, at + 6, 2), 10u);
    EXPECT_EQ(le(tail, at + 30, 2), 0u);
    EXPECT_EQ(le(tail, at + 42, 4), 0u);
    at += 46 + 11;
    // Second: offset in the ZIP64 extra field, the 32-bit field saying so.
    ASSERT_EQ(le(tail, at, 4), 0x02014b50u);
    EXPECT_EQ(le(tail, at + 4, 2), 0x030Au);
    EXPECT_EQ(le(tail, at + 6, 2), 45u);
    EXPECT_EQ(le(tail, at + 30, 2), 12u);
    EXPECT_EQ(le(tail, at + 42, 4), 0xFFFFFFFFu);
    EXPECT_EQ(le(tail, at + 46 + 11, 2), 1u);
    EXPECT_EQ(le(tail, at + 46 + 11 + 2, 2), 8u);
    EXPECT_EQ(le(tail, at + 46 + 11 + 4, 8), second_offset);
    at += 46 + 11 + 12;
    const std::uint64_t directory_size = 46 + 11 + 46 + 11 + 12;
    // ZIP64 end record, its locator, then the end record pointing at them.
    ASSERT_EQ(le(tail, at, 4), 0x06064b50u);
    EXPECT_EQ(le(tail, at + 24, 8), 2u);
    EXPECT_EQ(le(tail, at + 32, 8), 2u);
    EXPECT_EQ(le(tail, at + 40, 8), directory_size);
    EXPECT_EQ(le(tail, at + 48, 8), directory_offset);
    ASSERT_EQ(le(tail, at + 56, 4), 0x07064b50u);
    EXPECT_EQ(le(tail, at + 64, 8), directory_offset + directory_size);
    at += 56 + 20;
    ASSERT_EQ(le(tail, at, 4), 0x06054b50u);
    EXPECT_EQ(le(tail, at + 10, 2), 2u);
    EXPECT_EQ(le(tail, at + 12, 4), directory_size);
    EXPECT_EQ(le(tail, at + 16, 4), 0xFFFFFFFFu);
    EXPECT_EQ(at + 22, tail.size());
}

}  // namespace
}  // namespace tovalin
