#!/usr/bin/env bash
# Builds the Debian packages from the build tree, unpacks them with dpkg-deb into temporary
# roots, checks their fields, where everything lands and in which package, the debug symbol
# packages, the maintainer scripts, the system unit (with systemd-analyze where it is here),
# the hardening of every program (when the build was made with the distribution's flags, as
# scripts/package.sh makes it) and what the headless package pulls onto a minimal Debian
# (apt-get's simulation against this machine's package lists), checks that an install with
# another prefix stays below it, and runs the unpacked Tessaro once against the sample report
# server, so that a package that cannot run fails here.
#   package-test.sh BUILD_DIR SOURCE_DIR SAMPLE_SERVER WITH_BRISAL(0|1) WITH_JOURNAL(0|1)
#                   PACKAGE_VERSION HARDENED(0|1)
set -euo pipefail
build=$1 source=$2 sample_server=$3 with_brisal=$4 with_journal=$5 package_version=$6
hardened=$7
version=${package_version%-*}

work=$(mktemp -d /tmp/vastrel-package-XXXXXX)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
skip() { echo "SKIP: $*"; }

(cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log"; echo "FAIL: cpack did not build the packages"; exit 1; }
arch=$(dpkg --print-architecture)
deb=$work/package/vastrel_${package_version}_${arch}.deb
tray_deb=$work/package/vastrel-tray_${package_version}_${arch}.deb
[ -f "$deb" ] || { ls "$work/package"; echo "FAIL: no $deb"; exit 1; }
if [ "$with_brisal" = 1 ]; then
  [ -f "$tray_deb" ] || { ls "$work/package"; echo "FAIL: no $tray_deb"; exit 1; }
fi

root=$work/root
tray_root=$work/tray-root
dpkg-deb -x "$deb" "$root"
[ "$with_brisal" = 1 ] && dpkg-deb -x "$tray_deb" "$tray_root"

# The version carries the Debian revision; the package's change log starts with it.
[ "$(dpkg-deb -f "$deb" Version)" = "$package_version" ] || fail "Version is not $package_version"
zcat "$root/usr/share/doc/vastrel/changelog.Debian.gz" | head -1 | grep -q "^vastrel ($package_version) " ||
  fail "the change log's entry is not for $package_version"
stamp=$(zcat "$root/usr/share/doc/vastrel/changelog.Debian.gz" | sed -n 's/^ -- .*>  //p')
date -d "$stamp" >/dev/null 2>&1 || fail "the change log's date does not read as a date: $stamp"

# Depends come from the libraries the programs link (shlibdeps), plus what is used by name.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libcurl4 libcups2 libhpdf libc6 libpoppler-cpp libqt6core6 adduser ca-certificates; do
  grep -q "$library" <<<"$depends" || fail "vastrel's Depends lacks $library: $depends"
done
# The headless package needs nothing of Qt's GUI, X or OpenGL.
for library in libqt6gui libqt6widgets libqt6sql libgl libegl libxcb qt6-qpa-plugins; do
  grep -q "$library" <<<"$depends" && fail "vastrel depends on $library: $depends"
done
recommends=$(dpkg-deb -f "$deb" Recommends)
for package in cups-client fonts-liberation; do
  grep -q "$package" <<<"$recommends" || fail "vastrel's Recommends lacks $package: $recommends"
done
if [ "$with_brisal" = 1 ]; then
  tray_depends=$(dpkg-deb -f "$tray_deb" Depends)
  for package in "vastrel (= $package_version)" libqt6widgets6 qt6-qpa-plugins libqt6sql6-sqlite; do
    grep -qF "$package" <<<"$tray_depends" || fail "vastrel-tray's Depends lacks $package: $tray_depends"
  done
fi

programs=(Tessaro vastrel-keyfile vastrel-scheduler)
[ "$with_journal" = 1 ] && programs+=(vastrel-journal)
for program in "${programs[@]}"; do
  [ -x "$root/usr/lib/vastrel/$program" ] || fail "vastrel: /usr/lib/vastrel/$program is missing"
  [ "$(readlink "$root/usr/bin/$program")" = "../lib/vastrel/$program" ] ||
    fail "vastrel: /usr/bin/$program is not a link to ../lib/vastrel/$program"
  # --version and -V answer alike.
  for option in --version -V; do
    "$root/usr/lib/vastrel/$program" "$option" 2>&1 | grep -qx "$program $version" ||
      fail "$program $option does not answer \"$program $version\""
  done
done
if [ "$with_brisal" = 1 ]; then
  for option in --version -V; do
    QT_QPA_PLATFORM=offscreen "$tray_root/usr/lib/vastrel/Brisal" "$option" 2>&1 | grep -qx "Brisal $version" ||
      fail "Brisal $option does not answer \"Brisal $version\""
  done
fi
# The headless scheduler links Qt Core and nothing of the GUI.
needed=$(readelf -d "$root/usr/lib/vastrel/vastrel-scheduler" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p')
grep -q '^libQt6Core' <<<"$needed" || fail "vastrel-scheduler does not link Qt Core: $needed"
grep -Eq '^libQt6(Gui|Widgets|Sql)|^libX|^libxcb|^libGL|^libEGL' <<<"$needed" &&
  fail "vastrel-scheduler links a GUI library: $needed"
# The PDF reader module, which Tessaro loads from its own folder.
[ -f "$root/usr/lib/vastrel/vastrel-pdf-reader.so" ] || fail "/usr/lib/vastrel/vastrel-pdf-reader.so is missing"
# Every page written in docs/man is in one of the packages; the tray program's page in
# vastrel-tray.
for source_page in "$source"/docs/man/*.1.scd; do
  page=$(basename "$source_page" .scd)
  where=$root
  [ "$page" = Brisal.1 ] && { [ "$with_brisal" = 1 ] || continue; where=$tray_root; }
  [ -f "$where/usr/share/man/man1/$page.gz" ] || fail "no man page $page.gz in its package"
  zcat "$where/usr/share/man/man1/$page.gz" | grep -q '^\.SH EXIT STATUS' ||
    fail "$page has no EXIT STATUS section"
  zcat "$where/usr/share/man/man1/$page.gz" | grep -Eq '/opt/vastrel|of the sources|README.md of' &&
    fail "$page points to a place no install uses"
done
# The documents, with the pictures they show.
for doc in README.md docs/brisal.md; do
  [ -f "$root/usr/share/doc/vastrel/$doc" ] || { fail "/usr/share/doc/vastrel/$doc is missing"; continue; }
  folder=$(dirname "$root/usr/share/doc/vastrel/$doc")
  for picture in $(grep -o '[A-Za-z/_-]*\.png' "$root/usr/share/doc/vastrel/$doc" | sort -u); do
    [ "$picture" = brisal.png ] && continue  # the icon, named in a table
    [ -f "$folder/$picture" ] || fail "$doc shows $picture, which is not installed beside it"
  done
done
for package_root in "$root" $([ "$with_brisal" = 1 ] && echo "$tray_root"); do
  name=vastrel
  [ "$package_root" = "$tray_root" ] && name=vastrel-tray
  [ -f "$package_root/usr/share/doc/$name/copyright" ] || fail "$name has no copyright file"
  [ -f "$package_root/usr/share/doc/$name/changelog.Debian.gz" ] || fail "$name has no change log"
done

# The system service: the headless scheduler as the user vastrel, sandboxed.
unit=$root/usr/lib/systemd/system/vastrel-scheduler.service
if [ -f "$unit" ]; then
  grep -qx 'ExecStart="/usr/lib/vastrel/vastrel-scheduler"' "$unit" ||
    fail "the system unit does not start /usr/lib/vastrel/vastrel-scheduler"
  for setting in User=vastrel StateDirectory=vastrel NoNewPrivileges=yes ProtectSystem=strict \
                 ProtectHome=yes PrivateTmp=yes CapabilityBoundingSet= SystemCallFilter=@system-service; do
    grep -qx "$setting" "$unit" || fail "the system unit lacks $setting"
  done
  grep -q '^MemoryMax=' "$unit" || fail "the system unit sets no MemoryMax"
  grep -q '^RestrictAddressFamilies=' "$unit" || fail "the system unit sets no RestrictAddressFamilies"
  if command -v systemd-analyze >/dev/null; then
    # Verified as unpacked: the copy names the unpacked program (its installed path is
    # checked above), the rest is the packaged unit as it stands.
    mkdir -p "$work/unit"
    sed "s|^ExecStart=\"/usr/lib/vastrel/|ExecStart=\"$root/usr/lib/vastrel/|" "$unit" \
      >"$work/unit/vastrel-scheduler.service"
    systemd-analyze verify --man=no "$work/unit/vastrel-scheduler.service" >"$work/verify.log" 2>&1 ||
      { cat "$work/verify.log"; fail "systemd-analyze verify refuses the system unit"; }
    systemd-analyze security --offline=true --threshold=30 "$unit" >"$work/security.log" 2>&1 || true
    level=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\) .*/\1/p' "$work/security.log")
    if [ -z "$level" ]; then
      cat "$work/security.log"; fail "systemd-analyze security gave no exposure level"
    elif awk -v level="$level" 'BEGIN { exit !(level > 3.0) }'; then
      grep '✗' "$work/security.log" || true
      fail "systemd-analyze security rates the system unit $level (above 3.0)"
    else
      echo "system unit: exposure level $level"
    fi
  else
    skip "systemd-analyze is not on this machine: the units are not verified"
  fi
else
  fail "/usr/lib/systemd/system/vastrel-scheduler.service is missing"
fi

if [ "$with_brisal" = 1 ]; then
  for file in etc/xdg/autostart/brisal.desktop usr/share/applications/brisal.desktop \
              usr/lib/systemd/user/brisal.service usr/share/icons/hicolor/64x64/apps/brisal.png \
              usr/lib/vastrel/Brisal usr/lib/vastrel/brisal.png; do
    [ -f "$tray_root/$file" ] || fail "vastrel-tray: /$file is missing"
    [ -e "$root/$file" ] && fail "vastrel holds /$file, which belongs to vastrel-tray"
  done
  [ "$(readlink "$tray_root/usr/bin/Brisal")" = ../lib/vastrel/Brisal ] || fail "vastrel-tray: no Brisal link"
  for entry in etc/xdg/autostart/brisal.desktop usr/share/applications/brisal.desktop; do
    grep -qx 'Exec="/usr/lib/vastrel/Brisal"' "$tray_root/$entry" ||
      fail "/$entry does not start /usr/lib/vastrel/Brisal"
    # Once the package is removed, the entry is left out instead of starting nothing.
    grep -qx 'TryExec=/usr/lib/vastrel/Brisal' "$tray_root/$entry" || fail "/$entry has no TryExec"
    if command -v desktop-file-validate >/dev/null; then
      desktop-file-validate "$tray_root/$entry" || fail "/$entry is not a valid desktop entry"
    fi
  done
  grep -qx 'ExecStart="/usr/lib/vastrel/Brisal" --no-tray' "$tray_root/usr/lib/systemd/user/brisal.service" ||
    fail "the user unit does not start Brisal --no-tray"
  dpkg-deb --ctrl-tarfile "$tray_deb" | tar -xO ./conffiles | grep -qx /etc/xdg/autostart/brisal.desktop ||
    fail "the autostart entry is not a conffile"
  # No file is in both packages.
  both=$(comm -12 <(cd "$root" && find . ! -type d | sort) <(cd "$tray_root" && find . ! -type d | sort))
  [ -z "$both" ] || fail "files in both packages: $both"
fi

# Every program and module: stripped, without the compilers' .comment, its debug information
# in the -dbgsym package under its build id, and (in a build with the distribution's flags)
# hardened.
elves=()
while IFS= read -r file; do
  [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] && elves+=("$file")
done < <(find "$root" $([ "$with_brisal" = 1 ] && echo "$tray_root") -type f)
dbgsym=$work/dbgsym
mkdir -p "$dbgsym"
for ddeb in "$work"/package/*-dbgsym_*.ddeb; do
  [ -f "$ddeb" ] || { fail "no -dbgsym package"; break; }
  dpkg-deb -x "$ddeb" "$dbgsym"
done
for file in "${elves[@]}"; do
  name=${file#"$work"/}
  sections=$(readelf -S -W "$file")
  grep -q ' \.comment ' <<<"$sections" && fail "$name keeps its .comment section"
  grep -q ' \.debug_info ' <<<"$sections" && fail "$name is not stripped"
  id=$(readelf -n "$file" | sed -n 's/.*Build ID: \([0-9a-f]*\)/\1/p')
  [ -n "$id" ] && [ -f "$dbgsym/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" ] ||
    fail "$name: no debug information in a -dbgsym package"
done
if [ "$hardened" = 1 ]; then
  if command -v hardening-check >/dev/null; then
    # Debian 12's C start files carry no CET marking, so no program linked there is marked
    # (its dpkg-buildflags does not ask for -fcf-protection either): control-flow protection
    # is not asked for. The key file tool and the PDF reader module call libc's fortifiable
    # functions only with sizes known at run time: built with _FORTIFY_SOURCE like the rest,
    # they hold no protected call for hardening-check to find.
    for file in "${elves[@]}"; do
      options=(--nocfprotection)
      case $(basename "$file") in vastrel-keyfile | vastrel-pdf-reader.so) options+=(--nofortify) ;; esac
      hardening-check "${options[@]}" "$file" >"$work/hardening.log" 2>&1 || {
        cat "$work/hardening.log"; fail "hardening-check: ${file#"$work"/}"; }
    done
  else
    skip "hardening-check (devscripts) is not on this machine"
  fi
else
  skip "the build was not made with dpkg-buildflags (scripts/package.sh builds so): hardening-check left out"
fi

# The maintainer scripts: valid, and the postinst's note on the first install only (run with
# the system's commands replaced by ones that only record their call).
for script in postinst prerm postrm; do
  dpkg-deb --ctrl-tarfile "$deb" | tar -xO "./$script" >"$work/$script"
  sh -n "$work/$script" || fail "$script is not a valid shell script"
done
grep -q 'chmod 2775 "$settings"' "$work/postinst" || fail "postinst does not make the settings folder"
mkdir -p "$work/fake-bin"
for command in getent addgroup adduser mkdir chown chmod; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 0\n' "$command" "$work/fake-bin.log" >"$work/fake-bin/$command"
  chmod +x "$work/fake-bin/$command"
done
PATH=$work/fake-bin:$PATH sh "$work/postinst" configure >"$work/first.out" 2>&1 || fail "postinst configure failed"
grep -q 'adduser vastrel\|adduser lab vastrel' "$work/first.out" || fail "no note on the first install"
PATH=$work/fake-bin:$PATH sh "$work/postinst" configure 2.0.0-0 >"$work/upgrade.out" 2>&1 || fail "postinst configure (upgrade) failed"
[ -s "$work/upgrade.out" ] && fail "postinst shows its note on an upgrade: $(cat "$work/upgrade.out")"

# What the headless package pulls onto a minimal Debian: the packages of priority required
# (what debootstrap --variant=minbase installs) count as installed, and apt-get simulates the
# install of the package from this machine's package lists.
if command -v apt-get >/dev/null && compgen -G '/var/lib/apt/lists/*_Packages*' >/dev/null; then
  apt-cache dumpavail 2>/dev/null >"$work/available"
  awk 'BEGIN { RS = ""; ORS = "\n" } /\nPriority: required/ || /\nEssential: yes/ {
         match($0, /^Package: [^\n]*/); print substr($0, 10, RLENGTH - 9) }' "$work/available" \
    | sort -u >"$work/required"
  : >"$work/empty-status"
  apt-get -s -o Dir::State::status="$work/empty-status" -o APT::Install-Recommends=false \
    install $(cat "$work/required") apt 2>/dev/null | awk '/^Inst /{ print $2 }' | sort -u >"$work/minbase"
  awk -v list="$work/minbase" 'BEGIN { while ((getline p < list) > 0) want[p] = 1; RS = ""; ORS = "\n\n" }
       { match($0, /^Package: [^\n]*/); p = substr($0, 10, RLENGTH - 9)
         if ((p in want) && !(p in done)) { done[p] = 1; sub(/\n/, "\nStatus: install ok installed\n"); print } }' \
    "$work/available" >"$work/minbase-status"
  closure() {  # closure RECOMMENDS(true|false): "<packages> <MB>"
    local packages
    packages=$(apt-get -s -o Dir::State::status="$work/minbase-status" -o APT::Install-Recommends="$1" \
                 install "$deb" 2>"$work/apt.err" | awk '/^Inst /{ print $2 }')
    [ -n "$packages" ] || { cat "$work/apt.err" >&2; echo "0 0"; return; }
    printf '%s %s\n' "$(wc -l <<<"$packages")" "$(apt-cache show --no-all-versions $packages 2>/dev/null |
      awk '/^Installed-Size:/ { s += $2 } END { printf "%.0f", s / 1024 }')"
    printf '%s\n' $packages >"$work/closure-$1"
  }
  read -r count size < <(closure true)
  read -r bare_count bare_size < <(closure false)
  echo "apt-get install ./$(basename "$deb") on minbase ($(wc -l <"$work/minbase") packages):" \
       "$count packages, $size MB; without Recommends $bare_count packages, $bare_size MB"
  [ "$count" -gt 0 ] || fail "apt-get cannot install $(basename "$deb") on minbase"
  gui=$(grep -Ex 'libqt6(gui|widgets|opengl)6|libgl1|libegl1|libgbm1|libxkbcommon0|libgl1-mesa-dri|qt6-qpa-plugins' \
          "$work/closure-true" "$work/closure-false" 2>/dev/null || true)
  [ -z "$gui" ] || fail "the headless package pulls in GUI libraries: $gui"
else
  skip "no package lists on this machine (apt-get update): the headless closure is not counted"
fi

# Only /etc and /usr, nothing of the build, the tests or the sample server.
for package_root in "$root" $([ "$with_brisal" = 1 ] && echo "$tray_root"); do
  stray=$(cd "$package_root" && find . -mindepth 1 -maxdepth 1 ! -name etc ! -name usr)
  [ -z "$stray" ] || fail "files outside /etc and /usr: $stray"
  stray=$(cd "$package_root" && find . -path ./usr/local -o -name '*sample-server*' -o -name '*_test' | head -5)
  [ -z "$stray" ] || fail "files that do not belong in the package: $stray"
  grep -rqs -- "$build" "$package_root/etc" "$package_root/usr/share" "$package_root/usr/lib/systemd" &&
    fail "a file names the build folder"
done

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
grep -qx "ExecStart=\"$prefix/lib/vastrel/vastrel-scheduler\"" "$prefix/lib/systemd/system/vastrel-scheduler.service" ||
  fail "the system unit below the prefix does not name $prefix/lib/vastrel/vastrel-scheduler"

# The unpacked runner, run once as the demo runs it.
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
  "outputFileName=$run/printed.pdf" "printerName=PKG-Queue" "debug=1" >"$run/Brisal.ini"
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
# No print server answers at that socket: the log says so in plain words.
grep -q 'no print server on this machine' "$run/output.log" ||
  fail "the missing print server is not named as such"

if [ "$failures" -ne 0 ]; then
  echo "== output.log"; cat "$run/output.log"; echo "== errors"; cat "$run/errors.log"
  echo "$failures check(s) failed"
  exit 1
fi
echo "packages of $package_version: layout checked, the unpacked Tessaro ran against the sample server"
