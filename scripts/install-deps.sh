#!/usr/bin/env bash
# Installs, non-interactively, every Debian 12 package the project builds,
# tests and runs with. As root it installs directly; as another user it asks
# sudo, and only when something is missing.
set -euo pipefail
as_root() {
  if [ "$(id -u)" = 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    echo "install-deps.sh: installing needs root, and sudo is not installed: run it as root" >&2
    exit 1
  fi
}
packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates file desktop-file-utils
  postgresql-15 postgresql-client-15 libpq-dev
  libboost-dev libboost-thread-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev fonts-dejavu-core qt6-translations-l10n
  libssl-dev mdbtools mdbtools-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  locales xvfb xauth libxcb-xtest0-dev
  clang libclang-rt-14-dev valgrind python3
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# A Russian UTF-8 locale, for the tests that check numbers are read locale-free.
if ! locale -a 2>/dev/null | grep -qi '^ru_RU\.utf8$'; then
  as_root sed -i 's/^# *ru_RU.UTF-8 UTF-8/ru_RU.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^ru_RU.UTF-8 UTF-8' /etc/locale.gen || echo 'ru_RU.UTF-8 UTF-8' | as_root tee -a /etc/locale.gen >/dev/null
  as_root locale-gen >/dev/null
fi
