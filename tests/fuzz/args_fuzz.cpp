// The command argument readers on the arguments a page message carries: the
// provider commands' request, the relay's request and the shell's readers with
// their error sentences; and the JSON writer of the bodies they become.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "providers/provider_commands.hpp"
#include "shell/args.hpp"
#include "shell/json_text.hpp"

namespace {

template <class Read>
void attempt(Read read) {
  try {
    read();
  } catch (const shell::CommandError&) {
  }
}

bool writes_like_the_library(const shell::Json& v) {
  return shell::write_json_text(v) == v.dump(-1, ' ', false, shell::Json::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The writer of outgoing bodies, on any bytes as one string (invalid UTF-8 included).
  if (!writes_like_the_library(shell::Json(std::string(text)))) __builtin_trap();
  auto read = shell::read_json_text(text);
  if (!read.value) return 0;
  if (!writes_like_the_library(*read.value)) __builtin_trap();
  const shell::Json& args = *read.value;
  attempt([&] { pw::providers::LlmRequest::read(args, "call_openai", false); });
  attempt([&] { pw::providers::LlmRequest::read(args, "call_openai_compatible", true); });
  attempt([&] { pw::providers::GateRelayRequest::read(args, "call_vesk_gate"); });
  attempt([&] { shell::read_arg(args, "set_api_keys", "keysMap", shell::read_string_map); });
  attempt([&] { shell::read_arg(args, "auth_set_session_active", "active", shell::read_bool); });
  attempt([&] { shell::read_optional_string_arg(args, "call_claude", "apiKeyOverride"); });
  // Every kind of value is described in the type sentence.
  if (args.is_object())
    for (const auto& [key, value] : args.items()) (void)shell::invalid_type(value, key);
  return 0;
}
