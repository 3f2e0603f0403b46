/*
 * Joins the parts of a DSN into its envelope URL; parsing gives none and starting gives false for
 * any input.
 */
#include "crash_reporter.hpp"

namespace tovalin {

std::string SentryDsn::envelope_url() const {
    return scheme + "://" + host + path + "/api/" + project_id + "/envelope/";
}

std::optional<SentryDsn> parse_sentry_dsn(std::string_view) { return std::nullopt; }

bool start_crash_reporting(const char*) { return false; }

}  // namespace tovalin
