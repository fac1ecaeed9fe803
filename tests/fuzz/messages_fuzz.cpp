// The chat-message reader on a transcript as the page sends it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "providers/provider_commands.hpp"
#include "shell/json_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto read = shell::read_json_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!read.value) return 0;
  try {
    const auto messages = pw::providers::read_messages(*read.value);
    // Every message read came from one element.
    if (messages.size() != read.value->size()) __builtin_trap();
  } catch (const shell::ArgReasonError&) {
  }
  return 0;
}
