#!/usr/bin/env bash
# Builds the Debian packages into out/package: vastrel_<version>_<arch>.deb (the runner, the
# tools, the headless scheduler and its system service), vastrel-tray_<version>_<arch>.deb
# (Brisal) and their -dbgsym .ddeb packages. The programs are built in a build folder of
# their own (build-package) with the distribution's flags (dpkg-buildflags, all hardening
# features), checked with the package test (layout, hardening-check, units, what the
# headless package pulls in) and with lintian. Install on a site with
#   apt install ./out/package/vastrel_*.deb [./out/package/vastrel-tray_*.deb]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$root/build-package

bash scripts/install-deps.sh
# The flags Debian builds its own packages with: stack protector, _FORTIFY_SOURCE,
# read-only relocations bound at start (BIND_NOW), PIE and control-flow protection.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
flags() { dpkg-buildflags --get "$1"; }
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVASTREL_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$(flags CPPFLAGS) $(flags CFLAGS)" \
  -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" \
  -DCMAKE_SHARED_LINKER_FLAGS="$(flags LDFLAGS)" \
  -DCMAKE_MODULE_LINKER_FLAGS="$(flags LDFLAGS)" >/dev/null
cmake --build "$build" -j "$(nproc)" --target vastrel-packaged vastrel-sample-server

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
release=$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_RELEASE "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
echo "== the package test on the hardened build"
with_brisal=0
[ -x "$build/scheduler/Brisal" ] && with_brisal=1
bash tests/packaging/package-test.sh "$build" "$root" "$build/tools/vastrel-sample-server" \
  "$with_brisal" 1 "$version-$release" 1

out=$root/out/package
rm -rf "$out"
mkdir -p "$out"
(cd "$build" && cpack -G DEB -B "$out/cpack" >"$out/cpack.log") || { cat "$out/cpack.log"; exit 1; }
mv "$out"/cpack/*.deb "$out"/cpack/*.ddeb "$out/"
rm -rf "$out/cpack"

status=0
for deb in "$out"/*.deb; do
  echo "== $deb"
  dpkg-deb --field "$deb" Package Version Architecture Depends Recommends
done
echo "== lintian -I (no errors, warnings or hardening tags; overrides with their reasons: packaging/lintian-overrides)"
lintian -I --fail-on error,warning "$out"/*.deb >"$out/lintian.log" 2>&1 || status=$?
# Running as root is all that line says; the packages' own tags follow it.
grep -v '^running with root privileges is not recommended!$' "$out/lintian.log" || true
[ "$status" -eq 0 ] || { echo "lintian found errors or warnings"; exit 1; }
if grep -q 'hardening' "$out/lintian.log"; then
  echo "lintian names a hardening feature the programs lack"
  exit 1
fi
echo "lintian: no errors, no warnings, no hardening tags"
