// TRY and CO_TRY: the value on success, the error returned (or co_returned) on failure.
#include "core/try.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <memory>

namespace tovalin {
namespace {

Result<int> parse_digit(char c) {
    if (c < '0' || c > '9') return fail("not a digit: {}", c);
    return c - '0';
}

Status check_even(int n) {
    if (n % 2) return fail("odd: {}", n);
    return {};
}

Result<int> doubled_even_digit(char c) {
    // On failure the function returns here, so `x` reports `not a digit` and never reaches the
    // parity check.
    int n = TRY(parse_digit(c));
    // A Status carries no value, so here TRY stands alone as a statement and serves only for the
    // early return.
    TRY(check_even(n));
    return n * 2;
}

// A move-only value passes through without a copy.
Result<std::unique_ptr<int>> boxed(int n) {
    if (n < 0) return fail("negative");
    return std::make_unique<int>(n);
}
Result<int> unboxed(int n) {
    // The pointer has to be moved out of the result, since a unique_ptr cannot be copied.
    auto box = TRY(boxed(n));
    return *box + 1;
}

asio::awaitable<Result<int>> co_doubled_even_digit(char c) {
    // A coroutine may not use a plain `return`, so the error has to leave through `co_return`.
    int n = CO_TRY(parse_digit(c));
    CO_TRY(check_even(n));
    co_return n * 2;
}

TEST(Try, ValueOnSuccessErrorOnFailure) {
    EXPECT_EQ(doubled_even_digit('4'), 8);
    EXPECT_EQ(doubled_even_digit('x').error(), "not a digit: x");
    EXPECT_EQ(doubled_even_digit('3').error(), "odd: 3");
    EXPECT_EQ(unboxed(4), 5);
    EXPECT_EQ(unboxed(-1).error(), "negative");
}

TEST(Try, CoTryInACoroutine) {
    asio::io_context io;
    auto ok = asio::co_spawn(io, co_doubled_even_digit('6'), asio::use_future);
    auto bad = asio::co_spawn(io, co_doubled_even_digit('7'), asio::use_future);
    // Runs both coroutines to their end on this thread. Without it the futures would never be
    // filled and `get()` would block.
    io.run();
    EXPECT_EQ(ok.get(), 12);
    EXPECT_EQ(bad.get().error(), "odd: 7");
}

}  // namespace
}  // namespace tovalin
