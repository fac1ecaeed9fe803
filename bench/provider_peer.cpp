// The provider-call benchmark's native half.
//   serve PORT [TLSPORT CERT KEY]
//       a minimal OpenAI-shaped peer on 127.0.0.1:PORT (and over TLS on TLSPORT) that
//       reads each body and answers one short completion; GET /last-body on PORT shows
//       the last body either received, so the script can check both sides send the
//       same bytes
//   post URL KEY BODYFILE N GAP_US [CAFILE]
//       N bare libcurl POSTs of the file's bytes, each on a fresh handle and connection
//       (as the application's client does), GAP_US microseconds apart (the spacing of
//       the application's calls, which lets the machine cool between them); prints
//       each request's time in nanoseconds, one per line. For https the system roots
//       and CAFILE are read into one store before the first request, and every handle
//       uses that store.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>

#include <memory>
#include <thread>

#include <curl/curl.h>
#include <httplib.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace {

const char kAnswer[] = R"({"id":"chatcmpl-bench","object":"chat.completion","model":"bench","choices":[{"index":0,)"
                       R"("message":{"role":"assistant","content":"ok"},"finish_reason":"stop"}],)"
                       R"("usage":{"prompt_tokens":1,"completion_tokens":1,"total_tokens":2}})";

int serve(int port, int tls_port, const char* cert, const char* key) {
  httplib::Server server;
  std::mutex mu;
  std::string last_body;
  const auto answer = [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mu);
      last_body.assign(req.body);
    }
    res.set_content(kAnswer, "application/json");
  };
  server.Post("/openai/v1/chat/completions", answer);
  // Answers go out at once, not after the client's delayed acknowledgement
  // (set before the listening socket is made; accepted ones inherit it).
  server.set_tcp_nodelay(true);
  server.Get("/last-body", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu);
    res.set_content(last_body, "application/json");
  });
  // Without the library's SO_REUSEPORT a busy port fails instead of being shared.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  if (!server.bind_to_port("127.0.0.1", port)) {
    std::cerr << "provider_peer: cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  std::unique_ptr<httplib::SSLServer> tls;
  std::thread tls_thread;
  if (tls_port) {
    tls = std::make_unique<httplib::SSLServer>(cert, key);
    tls->set_tcp_nodelay(true);
    if (!tls->is_valid() || !tls->bind_to_port("127.0.0.1", tls_port)) {
      std::cerr << "provider_peer: cannot listen over TLS on 127.0.0.1:" << tls_port << "\n";
      return 1;
    }
    tls->Post("/openai/v1/chat/completions", answer);
    tls_thread = std::thread([&] { tls->listen_after_bind(); });
  }
  std::cout << "listening" << std::endl;
  server.listen_after_bind();
  if (tls) {
    tls->stop();
    tls_thread.join();
  }
  return 0;
}

X509_STORE* loaded_store(const std::string& ca_file) {
  X509_STORE* store = X509_STORE_new();
  CURL* probe = curl_easy_init();
  char* system_file = nullptr;
  char* system_path = nullptr;
  curl_easy_getinfo(probe, CURLINFO_CAINFO, &system_file);
  curl_easy_getinfo(probe, CURLINFO_CAPATH, &system_path);
  if (system_file) X509_STORE_load_file(store, system_file);
  if (system_path) X509_STORE_load_path(store, system_path);
  curl_easy_cleanup(probe);
  if (!ca_file.empty()) X509_STORE_load_file(store, ca_file.c_str());
  return store;
}

CURLcode install_store(CURL*, void* ssl_ctx, void* store) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

size_t drop(char*, size_t size, size_t count, void* sink) {
  *static_cast<size_t*>(sink) += size * count;
  return size * count;
}

int post(const std::string& url, const std::string& key, const std::string& body_file, int n, int gap_us,
         const std::string& ca_file) {
  std::ifstream in(body_file, std::ios::binary);
  const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  curl_global_init(CURL_GLOBAL_DEFAULT);
  X509_STORE* store = url.starts_with("https:") ? loaded_store(ca_file) : nullptr;
  const std::string auth = "Authorization: Bearer " + key;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, auth.c_str());
  headers = curl_slist_append(headers, "Expect:");
  for (int i = 0; i < n; ++i) {
    if (gap_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(gap_us));
    const auto start = std::chrono::steady_clock::now();
    CURL* h = curl_easy_init();
    if (store) {
      curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, install_store);
      curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, store);
      curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    size_t received = 0;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, drop);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &received);
    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(h);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    if (rc != CURLE_OK || status != 200 || received == 0) {
      std::cerr << "provider_peer: POST failed (" << curl_easy_strerror(rc) << ", status " << status << ")\n";
      return 1;
    }
    std::cout << ns.count() << "\n";
  }
  curl_slist_free_all(headers);
  X509_STORE_free(store);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve" && argc == 3) return serve(std::atoi(argv[2]), 0, nullptr, nullptr);
  if (mode == "serve" && argc == 6) return serve(std::atoi(argv[2]), std::atoi(argv[3]), argv[4], argv[5]);
  if (mode == "post" && (argc == 7 || argc == 8))
    return post(argv[2], argv[3], argv[4], std::atoi(argv[5]), std::atoi(argv[6]), argc == 8 ? argv[7] : "");
  std::cerr << "usage: provider_peer serve PORT [TLSPORT CERT KEY] | post URL KEY BODYFILE N GAP_US [CAFILE]\n";
  return 2;
}
