#!/usr/bin/env bash
# Builds the Debian package out/package/vastrel_<version>_<arch>.deb from the normal build
# (RelWithDebInfo, as the other scripts use; the package's programs are stripped) and checks
# it with lintian. Install it on a site with  apt install ./out/package/vastrel_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target vastrel-packaged

out=$root/out/package
rm -rf "$out"
mkdir -p "$out"
(cd build && cpack -G DEB -B "$out/cpack" >"$out/cpack.log") || { cat "$out/cpack.log"; exit 1; }
mv "$out"/cpack/vastrel_*.deb "$out/"
rm -rf "$out/cpack"
deb=$(ls "$out"/vastrel_*.deb)

echo "== $deb"
dpkg-deb --field "$deb" Package Version Architecture Depends Recommends
echo "== lintian (no errors or warnings; overrides with their reasons: packaging/lintian-overrides)"
status=0
lintian --fail-on error,warning "$deb" >"$out/lintian.log" 2>&1 || status=$?
# Running as root is all that line says; the package's own tags follow it.
grep -v '^running with root privileges is not recommended!$' "$out/lintian.log" || true
[ "$status" -eq 0 ] || { echo "lintian found errors or warnings"; exit 1; }
echo "lintian: no errors, no warnings"
