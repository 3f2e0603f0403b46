/*
 * Downloads the public packs and the account's private pets and brings the library up to date with
 * them. A refresh takes the gate, fetches both packs at once, then the private list if someone is
 * signed in, and finally builds the merged items and publishes them. Each sync replaces its cache
 * only after a complete, parsed reply, so a failure leaves the earlier list in place. The session
 * generation guards the private part: data or a 401 belonging to an earlier account must not
 * affect the present one. Failures travel as values, which lets one source fail without stopping
 * the others.
 */
#include "pet_library/list_sync.hpp"

#include <fmt/format.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <chrono>

#include "app/app.hpp"
#include "core/heap.hpp"
#include "core/http/client.hpp"
#include "core/log.hpp"
#include "pet_library/library_state.hpp"
#include "pet_library/table_sync.hpp"

namespace tovalin {

namespace {

constexpr std::string_view kPetListPrefix = "[tovalin-pet-list] ";
constexpr std::string_view kAuthPrefix = "[tovalin-auth] ";

// The steady clock is unaffected by changes to the system time. Fractions are cut off, so 1.9 ms
// is logged as 1.
std::int64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Leaving out the first letter matches both "Connect" and "connect". The result goes into a log
// line and decides nothing.
bool is_connect_failure(const HttpFailure& failure) {
    return failure.message.find("onnect") != std::string::npos;
}

}  // namespace

std::string pet_pack_list_url(const ServiceOrigins& origins, PublicPetPack pack) {
    return origins.cdn_url(fmt::format("/assets/pet-packs/{}-{}.json", pack_word(pack), kPetPackListVersion));
}

std::string private_pet_list_url(const ServiceOrigins& origins) {
    return origins.api_url("/api/desktop/private-pets");
}

asio::awaitable<PetListSyncResult> sync_public_pet_pack(App& app, PublicPetPack pack) {
    auto label = pack_log_label(pack);
    std::string url = pet_pack_list_url(pet_library(app).origins(), pack);
    auto client = http_client_for(HttpPurpose::public_list, url);
    auto start = std::chrono::steady_clock::now();
    debug_log(kPetListPrefix, fmt::format("pack source={} request start endpoint={}", label, url));

    auto request = request_from_url(client, "GET", url);
    // Asks caches on the way to revalidate with the origin before answering from a stored copy, so
    // a refresh does not settle for an old list.
    request.header("Cache-Control", "no-cache");
    HttpResult reply = co_await request.send_async(app.runtime());
    // A failure while sending has no HTTP status to judge, so it is handled first and reported as
    // a network error. Later failures carry a status and go on below.
    if (!reply && reply.error().stage == HttpFailure::Stage::send) {
        const auto& failure = reply.error();
        debug_log(kPetListPrefix,
                  fmt::format("pack source={} request failed elapsed_ms={} timeout={} connect={} error={}", label,
                              elapsed_ms(start), failure.timed_out, is_connect_failure(failure), failure.message));
        co_return std::unexpected(PetListSyncError::network());
    }
    // The status is judged before the body. A 404 whose body broke off is reported as HTTP 404,
    // while a 200 with a broken body becomes an invalid response.
    std::uint16_t status = reply ? reply->status : reply.error().status;
    debug_log(kPetListPrefix,
              fmt::format("pack source={} response status={} elapsed_ms={}", label, status, elapsed_ms(start)));
    if (!is_success(status)) {
        // The headers can be logged only if a full reply exists; a failure object gives just the
        // status here.
        if (reply) {
            for (auto name : {"server", "via", "content-type"})
                if (const auto* value = header_value(reply->headers, name))
                    debug_log(kPetListPrefix, fmt::format("pack source={} error header {}={:?}", label, name, *value));
        }
        co_return std::unexpected(PetListSyncError::http(status));
    }
    if (!reply) {
        debug_log(kPetListPrefix, fmt::format("pack source={} decode failed status={} elapsed_ms={} error={}", label,
                                              status, elapsed_ms(start), reply.error().message));
        co_return std::unexpected(PetListSyncError::invalid_response());
    }
    auto entries = read_pet_list_text(std::move(reply->body));
    if (!entries) {
        debug_log(kPetListPrefix, fmt::format("pack source={} decode failed status={} elapsed_ms={} error={}", label,
                                              status, elapsed_ms(start), json_error_text(entries.error())));
        co_return std::unexpected(PetListSyncError::invalid_response());
    }
    debug_log(kPetListPrefix, fmt::format("pack source={} request complete count={} elapsed_ms={}", label,
                                          entries->size(), elapsed_ms(start)));
    tag_public_pet_list_entries(*entries, pack);
    debug_log(kPetListPrefix, fmt::format("pack source={} cache replace count={}", label, entries->size()));
    // The file is written first because the next line moves the entries away. A failed write is
    // ignored, and the memory cache is still replaced.
    write_pet_list_cache_file(app, pack, *entries);
    pet_library(app).store_public(pack, std::move(*entries));
    co_return PetListSyncResult{};
}

bool store_private_pet_list(App& app, std::uint64_t generation, std::vector<PetListEntry> entries) {
    auto& state = pet_library(app);
    // The lambda holds entries and state by reference, so it must run before this call returns.
    // Callers read false as an account change.
    return library_session(app).store_if_current(generation, [&] { state.store_private(std::move(entries)); });
}

asio::awaitable<PetListSyncResult> sync_private_pet_list(App& app) {
    auto& state = pet_library(app);
    auto* session = &library_session(app);
    auto fence = session->signed_in_fence();
    // Being signed out is not a failure: no request is sent, the cache is left alone and the
    // result is success.
    if (!fence) co_return PetListSyncResult{};

    std::string url = private_pet_list_url(state.origins());
    auto client = http_client_for(HttpPurpose::account_api, url);
    auto request = request_from_url(client, "GET", url);
    // The token comes from the same fence as the generation used below, so the later checks
    // concern the account this request was made for.
    request.header("authorization", "Bearer " + fence->bearer);
    HttpResult reply = co_await request.send_async(app.runtime());

    PetListSyncError error;
    if (!reply && reply.error().stage == HttpFailure::Stage::send) {
        error = PetListSyncError::network();
    } else {
        std::uint16_t status = reply ? reply->status : reply.error().status;
        if (status == 401) {
            // The session is cleared only if it is still the one that sent the request. Otherwise
            // a late 401 for the previous account would sign out the new one. Both outcomes return
            // here and skip the general failure message at the end.
            if (session->clear_local_session_if_current(fence->generation)) {
                debug_log(kAuthPrefix, "private_pet_list_sync private-pets HTTP 401 \u2014 clearing local session");
                co_return std::unexpected(PetListSyncError::http(401));
            }
            debug_log(kAuthPrefix, "private_pet_list_sync ignored stale 401 after account change");
            co_return std::unexpected(PetListSyncError::account_changed());
        }
        if (!is_success(status)) {
            error = PetListSyncError::http(status);
        } else if (!reply) {
            error = PetListSyncError::invalid_response();
        } else if (auto entries = read_pet_list_text(std::move(reply->body)); !entries) {
            error = PetListSyncError::invalid_response();
        } else {
            // This early check drops and logs a stale reply before more work is done. The
            // generation is passed on to the store as well, because the account may still change
            // between the two.
            if (session->generation() != fence->generation) {
                debug_log(kAuthPrefix, "private_pet_list_sync discarded stale response after account change");
                co_return std::unexpected(PetListSyncError::account_changed());
            }
            tag_private_pet_list_entries(*entries);
            if (store_private_pet_list(app, fence->generation, std::move(*entries))) co_return PetListSyncResult{};
            co_return std::unexpected(PetListSyncError::account_changed());
        }
    }
    // Reached for a network failure, a status that is neither 401 nor a success, and an unusable
    // body. The private cache keeps its earlier entries.
    debug_log(kAuthPrefix, "private_pet_list_sync private-pets fetch failed: " + error.text());
    co_return std::unexpected(error);
}

asio::awaitable<std::expected<std::vector<PetLibraryItem>, PetListSyncError>> refresh_pet_library(App& app) {
    using namespace asio::experimental::awaitable_operators;
    auto& state = pet_library(app);
    // Taken before the generation is read, so an account change during the wait for the gate does
    // not count as a change during this refresh.
    auto held = co_await state.refresh_gate().acquire();

    auto* session = &library_session(app);
    std::uint64_t g0 = session->generation();
    auto bearer = session->current_bearer();
    debug_log(kAuthPrefix, bearer ? "pet_list_sync bearer=" + log_preview(*bearer) : "pet_list_sync anonymous");

    // Runs both downloads concurrently and resumes when both are done. With this operator an
    // exception in one would cancel the other, but ordinary failures are returned as values, so a
    // failed pack does not disturb its neighbour.
    auto [free_result, premium_result] =
        co_await (sync_public_pet_pack(app, PublicPetPack::free) && sync_public_pet_pack(app, PublicPetPack::premium));
    for (auto [pack, result] :
         {std::pair{PublicPetPack::free, &free_result}, {PublicPetPack::premium, &premium_result}}) {
        if (!*result)
            debug_log(kPetListPrefix, fmt::format("pack source={} refresh failed error={}", pack_log_label(pack),
                                                  result->error().text()));
    }
    // One successful pack is enough for the public side to count as refreshed. If free fails and
    // premium succeeds, premium's result is taken; if both fail, the free pack's error is the one
    // reported.
    PetListSyncResult public_result = free_result ? free_result : premium_result ? premium_result : free_result;

    // A default-constructed result means success, and it stays so when there is no bearer and the
    // private sync is skipped.
    PetListSyncResult private_result;
    if (bearer) private_result = co_await sync_private_pet_list(app);
    // Checked after the last network wait and before the items are built, so a refresh that spans
    // an account change publishes nothing. The public caches it has filled remain.
    if (bearer && session->generation() != g0) co_return std::unexpected(PetListSyncError::account_changed());

    debug_log(kPetListPrefix, fmt::format("sync sources public={} private={}",
                                          public_result ? std::string("ok") : public_result.error().text(),
                                          private_result ? std::string("ok") : private_result.error().text()));
    auto items = hydrate_pet_library(app, public_result.has_value());
    debug_log(kPetListPrefix, fmt::format("merged visible count={}", items.size()));
    // Released by hand before the event goes out, so another refresh started in response need not
    // wait for this coroutine to end.
    held.release();
    // The replies, their parsed values and the cache texts are gone by now; a list of many MiB
    // (or one refused at its size cap) would otherwise leave the process at its peak size.
    return_free_heap();

    // An error is returned only when there is nothing to show and both sides failed. If items
    // remain from earlier caches they are published as usual, and the failures appear just in the
    // log.
    if (items.empty() && !public_result && !private_result) co_return std::unexpected(public_result.error());
    // The event receives its own copy of the items, since the same vector is returned to the
    // caller afterwards.
    app.events().publish(PetsRefreshed{items});
    co_return items;
}

}  // namespace tovalin
