#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the product needs.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  # toolchain (build-essential brings the C library's threads, find_package(Threads); ccache keeps
  # compiled objects between builds of the same machine)
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev ccache
  # runner
  libcurl4-openssl-dev libssl-dev zlib1g-dev libhpdf-dev libcairo2-dev libfontconfig-dev
  libfreetype-dev libcups2-dev libpoppler-cpp-dev libjpeg-dev libpng-dev libtiff-dev
  libgif-dev fonts-liberation fonts-dejavu-core
  # SHA-256 of the written files (nettle, which the print server's client already loads)
  nettle-dev
  # delivery journal
  libsqlite3-dev sqlite3 nlohmann-json3-dev
  # delivery history window of the tray program (Qt SQL, SQLite driver)
  libqt6sql6-sqlite
  # tray program
  qt6-base-dev qt6-base-dev-tools libqt6printsupport6 libgl-dev
  libxcb1-dev
  # tests, tools and screenshots
  googletest libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  cups-daemon cups-client cups-ipp-utils cups-filters
  qpdf poppler-utils time xvfb xauth x11-apps trayer xdotool imagemagick
  # man pages and the Debian package (cpack, dpkg-shlibdeps, lintian)
  scdoc dpkg-dev file lintian
  # benchmarks (curl's command line is the yardstick for downloads; prlimit for memory tests)
  curl util-linux
  # the runner's confinement (seccomp); signed upgrades use OpenSSL, already above
  libseccomp-dev
  # the tray program on desktops without a tray: a Wayland compositor and a notification
  # service to test against
  weston dunst dbus-daemon
  # the package's hardening check (hardening-check)
  devscripts
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
echo "dependencies: all ${#packages[@]} packages present"
