// The sign-in gate's readers of the account service's validate and terminate replies.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kx_auth_gate/validator.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  try {
    kx_auth_gate::read_valid_response(body);
  } catch (const kx_auth_gate::RecordError&) {
  }
  try {
    kx_auth_gate::read_terminate_response(body);
  } catch (const kx_auth_gate::RecordError&) {
  }
  return 0;
}
