// The private origin: a custom URI scheme answered from the asset table.
#include "backend.hpp"

namespace shell::gtk {
namespace {

// Resolves the requested URI against the asset table and answers with an in-memory stream, or with
// a GError when no result was obtained.
void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* b = static_cast<Backend*>(data);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<AssetResponse> resolved;
  // If the lookup throws, resolved stays empty and the branch below still finishes the request.
  run_guarded("asset request", [&] { resolved = resolve_asset_request(b->config.assets, uri, kOrigin); });
  if (!resolved) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the asset could not be served");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  AssetResponse& res = *resolved;
  // WebKit may read the stream after this function returns, so the body moves to the heap; the
  // free function deletes it with the last GBytes reference. res.body must not be used afterwards.
  auto* owned = new std::string(std::move(res.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, res.status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, res.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", res.content_type.c_str());
  // Under CORS, only pages of the private origin may read the answer.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kOrigin);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop only the local references; whoever still needs the objects holds its own.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_private_scheme(Backend& b) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(b.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  // The context keeps &b as a bare pointer with no destroy notify, so b must outlive every
  // request.
  webkit_web_context_register_uri_scheme(b.context, kScheme, serve_scheme, &b, nullptr);
}

}  // namespace shell::gtk
