#!/usr/bin/env bash
# Installs every Debian package the build, the programs and the tests need.
# Idempotent: packages already present are skipped; the package lists are
# refreshed once per run and only when something is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config ninja-build ccache
  firebird3.0-server-core firebird3.0-server firebird3.0-utils firebird-dev libfbclient2
  qt6-base-dev qt6-serialport-dev
  libxcb1-dev
  xvfb xdotool
  libxml2-dev libxml2-utils
  libssl-dev openssl
  libcurl4-openssl-dev
  zlib1g-dev
  libqrencode-dev
  libcups2-dev cups-daemon cups-client
  googletest xmlsec1 poppler-utils zbar-tools
  nlohmann-json3-dev libcpp-httplib-dev
  python3
  acl
  fonts-dejavu-core fonts-liberation2
  clang libclang-rt-14-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
echo "setup: all packages present"
