#!/usr/bin/env bash
# A private print scheduler for the sample run: its own configuration under BASE, a unix
# socket, and one queue whose backend writes every job's bytes into a folder.
#   scripts/private-cups.sh start BASE QUEUE OUTDIR   prints the CUPS_SERVER value
#   scripts/private-cups.sh stop BASE
set -euo pipefail

cmd=${1:?start or stop}
base=$(realpath -m "${2:?base folder}")

if [ "$cmd" = stop ]; then
  if [ -f "$base/cupsd.pid" ]; then
    pid=$(cat "$base/cupsd.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    rm -f "$base/cupsd.pid"
  fi
  exit 0
fi

queue=${3:?queue name}
outdir=$(realpath -m "${4:?output folder}")
mkdir -p "$base"/{etc,spool,tmp,cache,run,log,lib/backend} "$outdir"
chmod 0777 "$outdir"

for d in /usr/lib/cups/*; do
  name=$(basename "$d")
  [ "$name" = backend ] && continue
  ln -sfn "$d" "$base/lib/$name"
done
for b in /usr/lib/cups/backend/*; do ln -sfn "$b" "$base/lib/backend/$(basename "$b")"; done
cat > "$base/lib/backend/vastrelfile" <<'SH'
#!/bin/sh
# Writes each job's bytes and its title and copies into the folder named by the device URI.
if [ $# -eq 0 ]; then echo 'file vastrelfile "Unknown" "Vastrel file printer"'; exit 0; fi
dir="${DEVICE_URI#vastrelfile:}"
if [ $# -ge 6 ]; then cat "$6" > "$dir/job-$1.pdf"; else cat > "$dir/job-$1.pdf"; fi
printf 'title=%s\ncopies=%s\noptions=%s\n' "$3" "$4" "$5" > "$dir/job-$1.txt"
chmod 0644 "$dir/job-$1.pdf" "$dir/job-$1.txt"
exit 0
SH
chmod 0700 "$base/lib/backend/vastrelfile"

cat > "$base/etc/cups-files.conf" <<CONF
ServerRoot $base/etc
RequestRoot $base/spool
TempDir $base/tmp
CacheDir $base/cache
StateDir $base/run
ServerBin $base/lib
DataDir /usr/share/cups
AccessLog $base/log/access_log
ErrorLog $base/log/error_log
PageLog $base/log/page_log
Printcap $base/printcap
FileDevice Yes
User lp
Group lp
SystemGroup root
CreateSelfSignedCerts no
CONF
cat > "$base/etc/cupsd.conf" <<CONF
Listen $base/cups.sock
Browsing No
WebInterface No
DefaultAuthType None
PreserveJobHistory Yes

LogLevel warn
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  JobPrivateValues none
  <Limit All>
    Order allow,deny
    Allow all
  </Limit>
</Policy>
CONF

# A copy of the scheduler outside /usr/sbin is not held to the system's AppArmor profile,
# which would keep it from reading a configuration under /tmp.
cp /usr/sbin/cupsd "$base/cupsd"
"$base/cupsd" -f -c "$base/etc/cupsd.conf" -s "$base/etc/cups-files.conf" </dev/null >"$base/log/cupsd.out" 2>&1 &
echo $! > "$base/cupsd.pid"
for _ in $(seq 100); do [ -S "$base/cups.sock" ] && break; sleep 0.05; done
export CUPS_SERVER="$base/cups.sock"
lpadmin -p "$queue" -E -v "vastrelfile:$outdir" -m raw 2>/dev/null || lpadmin -p "$queue" -E -v "vastrelfile:$outdir"
echo "$base/cups.sock"
