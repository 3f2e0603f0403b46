// Our two URI schemes: the pages from the compiled-in asset table (with the content-security
// policy on HTML) and local files through the application's scope check.
#include <string>
#include <utility>
#include <vector>

#include "platform/gtk/shell_impl.hpp"

namespace tovalin::platform {

namespace {

using Headers = std::vector<std::pair<const char*, std::string>>;

// Last step of both handlers, for successes and 404s alike, so a request is finished once on each
// path.
void finish_with(WebKitURISchemeRequest* request, std::string body, const std::string& mime, guint status,
                 const Headers& headers) {
    // g_bytes_new copies the data, so the stream stays readable after `body` is destroyed on
    // return.
    gtk::GBytesPtr bytes(g_bytes_new(body.data(), body.size()));
    auto stream = gtk::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response = gtk::adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
    webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
    webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) soup_message_headers_append(h, name, value.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), h);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// `data` is the ShellConfig given at registration. A request for "/" looks up "/index.html"; an
// unset `page` callback gives the same 404 as an unknown path.
void serve_page(WebKitURISchemeRequest* request, gpointer data) {
    const auto& config = *static_cast<const ShellConfig*>(data);
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    auto asset = config.page ? config.page(path) : std::nullopt;
    if (!asset) {
        finish_with(request, "not found", "text/plain", 404, {});
        return;
    }
    Headers headers = {{"Access-Control-Allow-Origin", "tovalin://localhost"}};
    // The match is exact: a mime with a charset suffix would not get the policy.
    if (asset->mime == "text/html") headers.emplace_back("Content-Security-Policy", config.page_csp);
    finish_with(request, std::move(asset->body), asset->mime, 200, headers);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    const auto& config = *static_cast<const ShellConfig*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    Headers headers = {{"Access-Control-Allow-Origin", "*"}};
    // A null path is passed on as "". The explicit Result type gives both branches of the
    // conditional one common type.
    auto file = config.local_file ? config.local_file(path ? path : "") : Result<ServedFile>(fail("not found"));
    if (!file) {
        // The error keeps the allow-origin header, so a page from another origin can read the 404.
        finish_with(request, file.error(), "text/plain", 404, headers);
        return;
    }
    // Makes a cached copy be revalidated before reuse, so an edited file is not shown stale.
    headers.emplace_back("Cache-Control", "no-cache");
    finish_with(request, std::move(file->body), file->mime, 200, headers);
}

}  // namespace

// Only the address of `config` is stored, with no destroy callback, so it must stay alive and in
// place while the context can serve requests. The const_cast just fits the untyped user-data
// pointer; both handlers cast back to const.
void register_schemes(WebKitWebContext* context, const ShellConfig& config) {
    auto* data = const_cast<ShellConfig*>(&config);
    webkit_web_context_register_uri_scheme(context, kPageScheme, serve_page, data, nullptr);
    webkit_web_context_register_uri_scheme(context, kAssetScheme, serve_asset, data, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Secure keeps these loads from counting as mixed content; CORS-enabled lets cross-origin
    // requests reach the schemes, where the allow-origin headers above decide.
    for (const char* scheme : {kPageScheme, kAssetScheme}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
}

}  // namespace tovalin::platform
