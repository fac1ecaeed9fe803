#!/usr/bin/env bash
# Installs what the build and the tests need: Debian packages, then npm packages.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

packages=(build-essential cmake ninja-build pkg-config git
  libwebkit2gtk-4.1-dev webkit2gtk-driver libsecret-1-dev gnome-keyring libbrotli-dev brotli
  nlohmann-json3-dev libcurl4-openssl-dev libasio-dev libcpp-httplib-dev libgtest-dev libgmock-dev
  xvfb xauth dbus iproute2 dbus-x11 xdg-utils desktop-file-utils libsecret-tools xdotool xclip)
# The window's body font when no web-font service is configured.
packages+=(fonts-inter)
# The transcript's read-aloud buttons and the scoreboard's clock are emoji.
packages+=(fonts-noto-color-emoji)
# The sanitizer and fuzzing builds (scripts/sanitized-suite.sh, scripts/deep-check.sh).
packages+=(clang libclang-rt-14-dev llvm)
# Node and npm may come from elsewhere than Debian; only ask for them when absent.
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing Debian packages: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

for dir in ui tests/e2e; do
  if [ -f "$root/$dir/package-lock.json" ]; then
    (cd "$root/$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done
