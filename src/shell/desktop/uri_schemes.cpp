#include "shell/desktop/uri_schemes.h"

#include <libsoup/soup.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "shell/desktop/glib_error.h"
#include "shell/desktop/page_address.h"

namespace tessaloom::shell {

void register_uri_schemes(WebKitWebContext* context, WebKitURISchemeRequestCallback on_page,
                          WebKitURISchemeRequestCallback on_asset, gpointer data) {
  webkit_web_context_register_uri_scheme(context, kScheme, on_page, data, nullptr);
  // Each scheme is registered as secure and CORS-enabled, so the page origin can fetch asset:
  // resources cross-origin; serve_asset's Access-Control headers then allow this.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  webkit_web_context_register_uri_scheme(context, kAssetScheme, on_asset, data, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
}

void serve_app_page(WebKitURISchemeRequest* request, const EmbeddedFrontend& frontend) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !starts_with(uri, kPageOrigin)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "不支持的页面地址");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  // An empty path becomes "/", and percent-escapes are decoded before lookup, so "/a%20b.js" looks
  // up "/a b.js". When g_uri_unescape_string returns null, the raw path is used.
  std::string path = raw_path && *raw_path ? raw_path : "/";
  if (gchar* decoded = g_uri_unescape_string(path.c_str(), nullptr)) {
    path = decoded;
    g_free(decoded);
  }

  Result<ServedAsset> served = serve_embedded(frontend, path);
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The body moves to a heap string owned by the GBytes without copying; the free function deletes
  // it when the last reference to the bytes goes.
  auto* body = new std::string(std::move(served->body));
  const gint64 size = static_cast<gint64>(body->size());
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer b) { delete static_cast<std::string*>(b); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, served->mime_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Only the local references are dropped here; the response and the stream keep what WebKit still
  // needs to read.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void refuse_scheme_request(WebKitURISchemeRequest* request, const std::string& text) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve_asset(WebKitURISchemeRequest* request, const AssetScope& scope) {
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  // The URL path is first turned into a file path and then checked against the scope; both
  // failures refuse the request with permission denied rather than not found.
  const std::optional<std::string> requested = asset_path_from_url_path(raw_path ? raw_path : "");
  if (!requested) return refuse_scheme_request(request, "资源地址无效");
  Result<std::filesystem::path> file = resolve_asset_file(scope, *requested);
  if (!file) return refuse_scheme_request(request, file.error());

  GFile* gfile = g_file_new_for_path(file->c_str());
  GError* error = nullptr;
  // The open and the size query share one GError, and the query runs only after a successful open,
  // so the step that failed supplies the message.
  GFileInputStream* in = g_file_read(gfile, nullptr, &error);
  GFileInfo* info = in ? g_file_input_stream_query_info(in, G_FILE_ATTRIBUTE_STANDARD_SIZE, nullptr, &error) : nullptr;
  g_object_unref(gfile);
  if (!info) {
    if (in) g_object_unref(in);
    return refuse_scheme_request(request, "无法读取文件：" + take_error_text(error));
  }
  const auto size = static_cast<std::uint64_t>(g_file_info_get_size(info));
  g_object_unref(info);

  std::optional<std::string_view> range;
  SoupMessageHeaders* request_headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* range_value = request_headers ? soup_message_headers_get_one(request_headers, "Range") : nullptr;
  if (range_value) range = range_value;
  // From the optional Range value, the file size and kAssetChunkBytes, plan_asset_answer picks the
  // status (200, 206 or 416 below) and the slice's start and length.
  const AssetAnswerPlan plan = plan_asset_answer(range, size, kAssetChunkBytes);

  GInputStream* body = nullptr;
  // A 200 streams the whole file from the open file stream; 206 and 416 read only the planned
  // slice into memory.
  if (plan.status == 200) {
    body = G_INPUT_STREAM(in);
  } else {
    auto* chunk = new std::string(plan.length, '\0');
    gsize read = 0;
    // A zero-length plan skips both the seek and the read; otherwise read is the number of bytes
    // actually obtained, and the chunk is shrunk to it.
    const bool ok = plan.length == 0 ||
                    (g_seekable_seek(G_SEEKABLE(in), static_cast<goffset>(plan.start), G_SEEK_SET, nullptr, &error) &&
                     g_input_stream_read_all(G_INPUT_STREAM(in), chunk->data(), chunk->size(), &read, nullptr, &error));
    // Once the slice is in memory the file stream is no longer needed, so it is released before
    // either the success or the failure path.
    g_object_unref(in);
    if (!ok) {
      delete chunk;
      return refuse_scheme_request(request, "无法读取文件：" + take_error_text(error));
    }
    chunk->resize(read);
    GBytes* bytes = g_bytes_new_with_free_func(
        chunk->data(), chunk->size(), [](gpointer c) { delete static_cast<std::string*>(c); }, chunk);
    body = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
  }
  // The declared length is the file size for 200, zero for 416 and the planned slice length for
  // 206.
  const gint64 length =
      plan.status == 200 ? static_cast<gint64>(size) : static_cast<gint64>(plan.status == 416 ? 0 : plan.length);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, length);
  webkit_uri_scheme_response_set_status(response, plan.status,
                                        plan.status == 200   ? "OK"
                                        : plan.status == 206 ? "Partial Content"
                                                             : "Range Not Satisfiable");
  const std::string mime = mime_type_for_path(file->string());
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Accept-Ranges", "bytes");
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "tessaloom://localhost");
  soup_message_headers_append(headers, "Access-Control-Expose-Headers", "Accept-Ranges, Content-Range, Content-Length");
  if (plan.status != 200) soup_message_headers_append(headers, "Content-Range", plan.content_range().c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  // body is either the file stream, whose open reference passed here for a 200, or the memory
  // stream holding the slice; in both cases this is the last local reference.
  g_object_unref(body);
}

}  // namespace tessaloom::shell
