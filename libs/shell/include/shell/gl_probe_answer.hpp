// The GL renderer probe's answer line, which the probe writes and the shell
// reads: "<mark><renderer>\n". The mark keeps whatever a GL driver itself
// prints on standard output (Mesa's GALLIUM_HUD=help, say) from passing for it.
#pragma once

#include <string_view>

namespace shell {

inline constexpr std::string_view kRendererMark = "shell-gl-probe renderer: ";

}  // namespace shell
