#!/usr/bin/env bash
# Installs what the build and the tests need: Debian packages, then npm packages.
# With --run, only what building and running the window needs (the run command).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
mode="${1:-all}"

packages=(build-essential cmake ninja-build pkg-config git
  libwebkit2gtk-4.1-dev webkit2gtk-driver libsecret-1-dev gnome-keyring libbrotli-dev brotli
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev openssl libsimdjson-dev libasio-dev libcpp-httplib-dev libgtest-dev libgmock-dev
  xvfb xauth dbus iproute2 dbus-x11 xdg-utils desktop-file-utils libsecret-tools xdotool xclip)
# The GL renderer probe asks a render node for its kernel driver and opens an EGL display on it through GBM.
packages+=(libegl-dev libgles-dev libgbm-dev libdrm-dev)
# The window's body font when no web-font service is configured.
packages+=(fonts-inter)
# The transcript's read-aloud buttons and the scoreboard's clock are emoji.
packages+=(fonts-noto-color-emoji)
# The idle sign-out's end-to-end test runs the application on a fast clock.
packages+=(faketime)
# Tests of case folding under the Turkish locale make it with localedef from these sources.
[ "$mode" = --run ] || packages+=(locales)
# The sanitizer and fuzzing builds (scripts/sanitized-suite.sh, scripts/deep-check.sh).
[ "$mode" = --run ] || packages+=(clang libclang-rt-14-dev llvm)
# Node and npm may come from elsewhere than Debian; only ask for them when absent.
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)

# One query for all of them; a package dpkg has never heard of is missing too.
installed="$({ dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true; } |
  awk '/install ok installed$/ {print $1}')"
missing=()
for p in "${packages[@]}"; do
  grep -qx "$p" <<<"$installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing Debian packages: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm ci starts from an empty node_modules every time; a stamp of the manifest,
# the lockfile and the Node version it was installed from lets an unchanged one stay.
npm_dirs=(ui)
[ "$mode" = --run ] || npm_dirs+=(tests/e2e)
for dir in "${npm_dirs[@]}"; do
  [ -f "$root/$dir/package-lock.json" ] || continue
  stamp="$root/$dir/node_modules/.installed-from"
  want="$(cd "$root/$dir" && sha256sum package.json package-lock.json && node --version)"
  [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && continue
  (cd "$root/$dir" && npm ci --no-audit --no-fund --loglevel=error)
  printf '%s\n' "$want" >"$stamp"
done
