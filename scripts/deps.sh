#!/usr/bin/env bash
# Installs what the build, the station and the tests need and is not there yet:
# Debian packages, then the npm packages of the test peers.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  g++ cmake ninja-build pkg-config lld
  libgtest-dev libgmock-dev libbenchmark-dev
  qtbase5-dev libqt5websockets5-dev
  libsqlite3-dev libiniparser-dev libjson-c-dev uuid-dev
  sqlite3 lftp tar libubootenv-tool lighttpd dnsmasq-base iproute2 ppp util-linux tzdata
  openssl python3-pyftpdlib bzip2 busybox
  lighttpd-mod-openssl
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Test peers from npm, pinned by their lock files.
for dir in tests/e2e; do
  if [[ -f $dir/package-lock.json && ! -d $dir/node_modules ]]; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done
