// The provider-call benchmark's native half.
//   serve PORT                 a minimal OpenAI-shaped peer on 127.0.0.1:PORT that reads
//                              each body and answers one short completion; GET /last-body
//                              shows the last body, so the script can check both sides
//                              send the same bytes
//   post URL KEY BODYFILE N    N bare libcurl POSTs of the file's bytes, each on a fresh
//                              handle (as the application's client does); prints each
//                              request's time in nanoseconds, one per line
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>

#include <curl/curl.h>
#include <httplib.h>

namespace {

const char kAnswer[] = R"({"id":"chatcmpl-bench","object":"chat.completion","model":"bench","choices":[{"index":0,)"
                       R"("message":{"role":"assistant","content":"ok"},"finish_reason":"stop"}],)"
                       R"("usage":{"prompt_tokens":1,"completion_tokens":1,"total_tokens":2}})";

int serve(int port) {
  httplib::Server server;
  std::mutex mu;
  std::string last_body;
  server.Post("/openai/v1/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mu);
      last_body.assign(req.body);
    }
    res.set_content(kAnswer, "application/json");
  });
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
  std::cout << "listening" << std::endl;
  server.listen_after_bind();
  return 0;
}

size_t drop(char*, size_t size, size_t count, void* sink) {
  *static_cast<size_t*>(sink) += size * count;
  return size * count;
}

int post(const std::string& url, const std::string& key, const std::string& body_file, int n) {
  std::ifstream in(body_file, std::ios::binary);
  const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::string auth = "Authorization: Bearer " + key;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, auth.c_str());
  headers = curl_slist_append(headers, "Expect:");
  for (int i = 0; i < n; ++i) {
    const auto start = std::chrono::steady_clock::now();
    CURL* h = curl_easy_init();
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
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve" && argc == 3) return serve(std::atoi(argv[2]));
  if (mode == "post" && argc == 6) return post(argv[2], argv[3], argv[4], std::atoi(argv[5]));
  std::cerr << "usage: provider_peer serve PORT | post URL KEY BODYFILE N\n";
  return 2;
}
