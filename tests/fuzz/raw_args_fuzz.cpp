// The page's text read without decoding it: whatever the raw reader accepts,
// the JSON reader reads as the same value, with every string standing as the
// writer writes it; and a provider request read from the text is the request
// read from its decoded arguments, or fails with the same sentence.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "providers/provider_commands.hpp"
#include "shell/raw_json.hpp"

namespace {

using pw::providers::LlmRequest;

bool strings_as_written(const shell::RawJson& v) {
  if (v.is_string() && v.text != shell::write_json_text(shell::Json(v.string_value()))) return false;
  for (const auto& item : v.items)
    if (!strings_as_written(item)) return false;
  return true;
}

template <class Read>
std::string outcome(Read read) {
  try {
    const LlmRequest r = read();
    const auto w = r.wire_text();
    std::string out = r.provider + '\0' + r.base_url + '\0' + r.model + '\0' + r.api_key_override.value_or("-") + '\0' +
                      std::string(w.system_prompt);
    for (const auto& [role, content] : w.messages) out += '\0' + std::string(role) + '\0' + std::string(content);
    return out;
  } catch (const shell::CommandError& e) {
    return std::string("error: ") + e.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto raw = shell::read_raw_json(text);
  if (!raw) return 0;
  auto read = shell::read_json_text(text);
  if (!read.value || shell::to_json(raw->root) != *read.value || !strings_as_written(raw->root)) __builtin_trap();

  auto inv = shell::read_raw_invocation(text);
  if (!inv) return 0;
  const auto shared = std::make_shared<const shell::RawInvocation>(std::move(*inv));
  const shell::Json& args = (*read.value)["args"];
  for (const bool names_provider : {false, true}) {
    if (outcome([&] { return LlmRequest::read(shared, "call_openai_compatible", names_provider); }) !=
        outcome([&] { return LlmRequest::read(args, "call_openai_compatible", names_provider); }))
      __builtin_trap();
  }
  return 0;
}
