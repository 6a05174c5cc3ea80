#!/usr/bin/env bash
# Builds the Debian package from the build tree, unpacks it with dpkg-deb into a temporary
# root, checks where everything lands, checks that an install with another prefix stays
# below it, and runs the unpacked Tessaro once against the sample report server, so that a
# package that cannot run fails here.
#   package-test.sh BUILD_DIR SOURCE_DIR SAMPLE_SERVER WITH_BRISAL(0|1) WITH_JOURNAL(0|1)
set -euo pipefail
build=$1 source=$2 sample_server=$3 with_brisal=$4 with_journal=$5

work=$(mktemp -d /tmp/vastrel-package-XXXXXX)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

(cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log"; echo "FAIL: cpack did not build the package"; exit 1; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
arch=$(dpkg --print-architecture)
deb=$work/package/vastrel_${version}_${arch}.deb
[ -f "$deb" ] || { ls "$work/package"; echo "FAIL: no $deb"; exit 1; }

root=$work/root
dpkg-deb -x "$deb" "$root"

# Depends come from the libraries the programs link (shlibdeps), not from a hand-kept list.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libcurl4 libcups2 libhpdf libc6 libpoppler-cpp; do
  grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done

programs=(Tessaro vastrel-keyfile)
[ "$with_brisal" = 1 ] && programs+=(Brisal)
[ "$with_journal" = 1 ] && programs+=(vastrel-journal)
for program in "${programs[@]}"; do
  [ -x "$root/usr/lib/vastrel/$program" ] || fail "/usr/lib/vastrel/$program is missing"
  [ "$(readlink "$root/usr/bin/$program")" = "../lib/vastrel/$program" ] ||
    fail "/usr/bin/$program is not a link to ../lib/vastrel/$program"
done
# The PDF reader module, which Tessaro loads from its own folder.
[ -f "$root/usr/lib/vastrel/vastrel-pdf-reader.so" ] || fail "/usr/lib/vastrel/vastrel-pdf-reader.so is missing"
# Every page written in docs/man is in the package; the three programs' own pages always.
for source_page in "$source"/docs/man/*.1.scd; do
  page=$(basename "$source_page" .scd)
  [ -f "$root/usr/share/man/man1/$page.gz" ] || fail "no man page $page.gz"
done
for program in Tessaro vastrel-keyfile $([ "$with_brisal" = 1 ] && echo Brisal); do
  zcat "$root/usr/share/man/man1/$program.1.gz" 2>/dev/null | grep -q '^\.SH EXIT STATUS' ||
    fail "$program.1 is missing or has no EXIT STATUS section"
done

if [ "$with_brisal" = 1 ]; then
  for file in etc/xdg/autostart/brisal.desktop usr/share/applications/brisal.desktop \
              usr/lib/systemd/user/brisal.service usr/share/icons/hicolor/64x64/apps/brisal.png; do
    [ -f "$root/$file" ] || fail "/$file is missing"
  done
  grep -qx 'Exec="/usr/lib/vastrel/Brisal"' "$root/etc/xdg/autostart/brisal.desktop" ||
    fail "the autostart entry does not start /usr/lib/vastrel/Brisal"
  grep -qx 'Exec="/usr/lib/vastrel/Brisal"' "$root/usr/share/applications/brisal.desktop" ||
    fail "the menu entry does not start /usr/lib/vastrel/Brisal"
  grep -qx 'ExecStart="/usr/lib/vastrel/Brisal" --no-tray' "$root/usr/lib/systemd/user/brisal.service" ||
    fail "the user unit does not start Brisal --no-tray"
  dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles | grep -qx /etc/xdg/autostart/brisal.desktop ||
    fail "the autostart entry is not a conffile"
fi
for script in postinst postrm; do
  dpkg-deb --ctrl-tarfile "$deb" | tar -xO "./$script" >"$work/$script"
  sh -n "$work/$script" || fail "$script is not a valid shell script"
done
grep -q 'chmod 2775 "$settings"' "$work/postinst" || fail "postinst does not make the settings folder"
[ -f "$root/usr/share/doc/vastrel/copyright" ] || fail "no copyright file"

# Only /etc and /usr, nothing of the build, the tests or the sample server.
stray=$(cd "$root" && find . -mindepth 1 -maxdepth 1 ! -name etc ! -name usr)
[ -z "$stray" ] || fail "files outside /etc and /usr: $stray"
stray=$(cd "$root" && find . -path ./usr/local -o -name '*sample-server*' -o -name '*_test' | head -5)
[ -z "$stray" ] || fail "files that do not belong in the package: $stray"
grep -rqs -- "$build" "$root/etc" "$root/usr/share" "$root/usr/lib/systemd" && fail "a file names the build folder"

# An install with another prefix writes only below it, and its entries name the program
# where that install put it.
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"; fail "cmake --install --prefix failed"; }
outside=$(sed -n 's/^-- \(Installing\|Up-to-date\): //p' "$work/install.log" | grep -v "^$prefix/" || true)
[ -z "$outside" ] || fail "cmake --install --prefix wrote outside its prefix: $outside"
if [ "$with_brisal" = 1 ]; then
  grep -qx "Exec=\"$prefix/lib/vastrel/Brisal\"" "$prefix/etc/xdg/autostart/brisal.desktop" ||
    fail "the autostart entry below the prefix does not name $prefix/lib/vastrel/Brisal"
  grep -qx "ExecStart=\"$prefix/lib/vastrel/Brisal\" --no-tray" "$prefix/lib/systemd/user/brisal.service" ||
    fail "the user unit below the prefix does not name $prefix/lib/vastrel/Brisal"
fi
[ "$(readlink "$prefix/bin/Tessaro")" = ../lib/vastrel/Tessaro ] || fail "no Tessaro link below the prefix"

# The unpacked runner, run once as the demo runs it.
"$root/usr/lib/vastrel/Tessaro" --version | grep -qx "Tessaro $version" || fail "Tessaro --version"
run=$work/run
mkdir -p "$run/downloads"
"$sample_server" --port 0 --root "$source/samples/server" >"$run/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q '^listening on ' "$run/server.log" 2>/dev/null && break; sleep 0.05; done
server=$(sed -n 's/^listening on \(http[^ ]*\).*/\1/p' "$run/server.log" | head -1)
[ -n "$server" ] || { cat "$run/server.log"; echo "FAIL: the sample server did not start"; exit 1; }

printf 'baseURL=%s/reports?site=PKG\nusername=pkg\npassword=pkg-password\nreceiptURL=%s/receipt?site=PKG\n' \
  "$server" "$server" >"$run/site.plain"
env -u TESSARO_KEYFILE_CIPHER_KEY "$root/usr/lib/vastrel/vastrel-keyfile" encipher "$run/site.plain" "$run/site.key" >/dev/null
printf '%s\r\n' "spoolFileDirectory=$run/spool" "dataDirectory=$run/data" "PDFDirectory=$run/pdf" \
  "accountNumber=10042" "format=RPH" "fileExt=hl7" "keyFile=$run/site.key" "copies=1" \
  "outputFileName=$run/printed.pdf" >"$run/Brisal.ini"
# No print system: the attachment's print job fails with a log line and the run goes on.
status=0
(cd "$run/downloads" && CUPS_SERVER=$run/no-cups.sock env -u TESSARO_KEYFILE_CIPHER_KEY \
  "$root/usr/lib/vastrel/Tessaro" "$run/Brisal.ini" >"$run/output.log" 2>"$run/errors.log") || status=$?
[ "$status" = 0 ] || fail "the unpacked Tessaro ended with status $status"
grep -qx 'Number of PDF Files Created : 1' "$run/output.log" || fail "no PDF file reported"
grep -qx 'Number of HL7 Files Created : 1' "$run/output.log" || fail "no HL7 file reported"
[ -s "$run/pdf/LAB-2026-004711.pdf" ] || fail "the report's PDF file is missing"
[ -s "$run/printed.pdf" ] || fail "the printed report is missing"
[ -s "$run/downloads/R-2026-004711-referral.pdf" ] || fail "the download is missing"
grep -q 'pkg-password' "$run/output.log" && fail "the password shows in the log"
grep -q 'Could not laod PDF file' "$run/output.log" && fail "the attachment was not read (PDF reader module)"

if [ "$failures" -ne 0 ]; then
  echo "== output.log"; cat "$run/output.log"; echo "== errors"; cat "$run/errors.log"
  echo "$failures check(s) failed"
  exit 1
fi
echo "package $deb: layout checked, the unpacked Tessaro ran against the sample server"
