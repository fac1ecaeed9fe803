// The page message's repeated-key check: a message whose `args` object holds
// many 16-byte keys that all share one value of the standard string hash, read
// as the event loop reads a page message, against the baseline of the same
// number of ordinary keys of the same length. Each figure is the median of
// several reads; the ratio to the baseline is what counts.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "shell/raw_json.hpp"
#include "support/colliding_keys.hpp"

namespace {

std::string message(const std::vector<std::string>& keys) {
  std::string text = R"({"cmd":"bench","args":{)";
  for (std::size_t i = 0; i < keys.size(); ++i) text += "\"" + keys[i] + "\":" + std::to_string(i) + ",";
  text.back() = '}';
  return text + "}";
}

double median_ms(const std::string& text, int runs) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const bool read = shell::read_raw_invocation(text).has_value();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!read) {
      std::fprintf(stderr, "the message was refused\n");
      std::exit(1);
    }
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main() {
  for (std::size_t n : {40'000, 200'000}) {
    std::vector<std::string> ordinary;
    for (std::size_t i = 0; i < n; ++i) {
      const std::string digits = std::to_string(i);
      ordinary.push_back("key" + std::string(13 - digits.size(), '0') + digits);
    }
    const auto colliding = test_support::colliding_keys(n);
    const double base = median_ms(message(ordinary), 5);
    const double crafted = median_ms(message(colliding), 5);
    std::printf("%zu keys: ordinary %.1f ms (baseline), colliding %.1f ms, ratio to the baseline %.2f\n", n, base,
                crafted, crafted / base);
  }
}
