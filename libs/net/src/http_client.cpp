#include "net/http_client.hpp"

#include <climits>
#include <memory>
#include <mutex>
#include <vector>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace pw::net {

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct UrlDeleter {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct CurlStringDeleter {
  void operator()(char* s) const { curl_free(s); }
};
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

// A URL's leading and trailing C0 controls and spaces are dropped and tabs and
// line breaks inside it are removed before parsing, as browsers do.
std::string strip_url(const std::string& in) {
  std::size_t b = 0, e = in.size();
  while (b < e && static_cast<unsigned char>(in[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(in[e - 1]) <= 0x20) --e;
  std::string out;
  for (std::size_t i = b; i < e; ++i)
    if (in[i] != '\t' && in[i] != '\n' && in[i] != '\r') out.push_back(in[i]);
  return out;
}

struct ParsedUrl {
  std::unique_ptr<CURLU, UrlDeleter> url;
  bool https = false;
};

ParsedUrl parse_url(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) throw SendError("out of memory");
  const auto text = strip_url(url);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) throw SendError("invalid URL");
  char* raw = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK) throw SendError("URL without a scheme");
  CurlString scheme(raw);
  const std::string_view s(scheme.get());
  if (s != "http" && s != "https") throw SendError("URL scheme is not http or https");
  raw = nullptr;
  if (curl_url_get(u.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK) throw SendError("URL without a host");
  CurlString host(raw);
  if (!host || !*host) throw SendError("URL without a host");
  return {std::move(u), s == "https"};
}

// The process's certificate store. Reading the system bundle costs tens of
// milliseconds, which curl would pay again for every fresh handle.
struct TrustStore {
  std::mutex mu;
  X509_STORE* store = nullptr;  // built at the first HTTPS request, kept for the process
  bool failed = false;          // no store: each handle reads curl's defaults itself
  std::vector<std::string> extra_files;
};

TrustStore& trust() {
  static auto* t = new TrustStore;  // never destroyed: detached requests may outlive main
  return *t;
}

X509_STORE* shared_store() {
  TrustStore& t = trust();
  std::lock_guard lock(t.mu);
  if (t.store || t.failed) return t.store;
  X509_STORE* store = X509_STORE_new();
  std::unique_ptr<CURL, EasyDeleter> probe(curl_easy_init());
  if (!store || !probe) {
    X509_STORE_free(store);
    t.failed = true;
    return nullptr;
  }
  // The same roots that curl would read for the handle.
  char* ca_file = nullptr;
  char* ca_path = nullptr;
  curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &ca_file);
  curl_easy_getinfo(probe.get(), CURLINFO_CAPATH, &ca_path);
  if (ca_file) X509_STORE_load_file(store, ca_file);
  if (ca_path) X509_STORE_load_path(store, ca_path);
  for (const auto& f : t.extra_files) X509_STORE_load_file(store, f.c_str());
  t.store = store;
  return store;
}

CURLcode install_store(CURL*, void* ssl_ctx, void* store) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

// Verification stays on; only where the roots come from changes.
void use_shared_store(CURL* h) {
  X509_STORE* store = shared_store();
  if (!store) return;
  if (curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, install_store) != CURLE_OK) return;
  curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, store);
  curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
}

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

std::unique_ptr<curl_slist, SlistDeleter> header_list(const Headers& headers) {
  std::unique_ptr<curl_slist, SlistDeleter> list;
  auto append = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next) throw SendError("out of memory");
    (void)list.release();
    list.reset(next);
  };
  bool has_content_type = false;
  for (const auto& [name, value] : headers) {
    if (name.empty()) throw SendError("empty header name");
    for (unsigned char c : name)
      if (!is_token_char(c)) throw SendError("invalid header name");
    if (!is_valid_header_value(value)) throw SendError("invalid header value");
    if (curl_strequal(name.c_str(), "Content-Type")) has_content_type = true;
    // curl drops a header whose value is blank; "Name;" sends it with the empty
    // value, which is what a peer reads once it trims the blanks anyway.
    const bool blank = value.find_first_not_of(" \t") == std::string::npos;
    append(blank ? name + ";" : name + ": " + value);
  }
  if (!has_content_type) append("Content-Type:");  // no form type of curl's own
  append("Expect:");                               // send the body at once, no 100-continue round
  return list;
}

struct Transfer {
  std::unique_ptr<CURLU, UrlDeleter> url;
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  std::unique_ptr<CURL, EasyDeleter> easy;
  std::unique_ptr<CURLM, MultiDeleter> multi;  // closes the connection first
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

}  // namespace

bool is_valid_header_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

bool add_trusted_ca_file(const std::string& pem_file) {
  global_init();
  // Checked here, so a missing file is reported to the caller and not found later.
  X509_STORE* check = X509_STORE_new();
  const bool readable = check && X509_STORE_load_file(check, pem_file.c_str()) == 1;
  X509_STORE_free(check);
  if (!readable) return false;
  TrustStore& t = trust();
  std::lock_guard lock(t.mu);
  t.extra_files.push_back(pem_file);
  if (t.store) X509_STORE_load_file(t.store, pem_file.c_str());
  return true;
}

HttpClient::HttpClient() { global_init(); }

HttpResponse HttpClient::post(const std::string& url, const Headers& headers, const std::string& body,
                              const RequestOptions& options) const {
  auto parsed = parse_url(url);
  auto list = header_list(headers);

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) throw SendError("the HTTP client could not be created");
  CURL* h = easy.get();

  HttpResponse response;
  char error_text[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_CURLU, parsed.url.get());
  if (parsed.https) use_shared_store(h);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
  if (options.timeout) {
    const long ms = static_cast<long>(std::max<std::chrono::milliseconds::rep>(1, options.timeout->count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, ms);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, ms);
  } else {
    // curl's own connect default is 300 s; about 24 days is as good as none.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(INT_MAX));
  }
  if (options.abandon) {
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(options.abandon));
  }

  if (curl_multi_add_handle(multi.get(), h) != CURLM_OK) throw SendError("the request could not be started");
  // The multi loop wakes every few milliseconds so an abandon flag is seen at once,
  // even while the peer stays silent.
  const int wait_ms = options.abandon ? 20 : 1000;
  bool abandoned = false;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
    if (!running) break;
    if (options.abandon && options.abandon->load()) {
      abandoned = true;
      break;
    }
    curl_multi_poll(multi.get(), nullptr, 0, wait_ms, nullptr);
  }
  CURLcode result = CURLE_FAILED_INIT;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) result = msg->data.result;
  curl_multi_remove_handle(multi.get(), h);

  if (abandoned || result == CURLE_ABORTED_BY_CALLBACK) throw SendError("request abandoned");
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  response.status = status;
  if (status > 0) {
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);  // a buffer of this frame
    response.transfer =
        std::make_shared<Transfer>(Transfer{std::move(parsed.url), std::move(list), std::move(easy), std::move(multi)});
  }
  if (result == CURLE_OK) return response;
  const bool timed_out = result == CURLE_OPERATION_TIMEDOUT;
  if (status > 0) {
    response.body_complete = false;
    response.timed_out = timed_out;
    return response;
  }
  throw SendError(error_text[0] ? error_text : curl_easy_strerror(result), timed_out);
}

}  // namespace pw::net
