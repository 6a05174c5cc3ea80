#!/usr/bin/env bash
# Sets up everything and runs the main job on the sample: installs the packages, builds the
# product, starts the sample report server and a private print scheduler with a file
# printer, issues a key file, writes a run description file and runs Tessaro once.
# Everything it makes is under out/demo:
#   output.log       what Tessaro reported
#   printed.pdf      the report as the printer received it (print to file)
#   pdf/             the report as a PDF file
#   data/            the HL7 result file
#   printer/         jobs that reached the file printer (the PDF attachment)
#   downloads/       the file the server asked to download (Tessaro's working folder, where
#                    downloads and print files the server names land)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target Tessaro vastrel-keyfile vastrel-sample-server

work=$root/out/demo
rm -rf "$work"
mkdir -p "$work"

server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  scripts/private-cups.sh stop "$work/cups" || true
}
trap cleanup EXIT

# The sample report server on a free loopback port.
build/tools/vastrel-sample-server --port 0 --root samples/server > "$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q '^listening on ' "$work/server.log" 2>/dev/null && break; sleep 0.05; done
server=$(sed -n 's/^listening on \(http[^ ]*\).*/\1/p' "$work/server.log" | head -1)
[ -n "$server" ] || { echo "the sample server did not start:"; cat "$work/server.log"; exit 1; }

# A print scheduler of our own with a file printer, so the attachment is really printed.
export CUPS_SERVER=$(scripts/private-cups.sh start "$work/cups" DemoFilePrinter "$work/printer")

# The key file the lab issues for this site, enciphered with the default key.
plain=$(mktemp)
printf 'baseURL=%s/reports?site=DEMO\nusername=demo\npassword=demo-password\nreceiptURL=%s/receipt?site=DEMO\n' \
  "$server" "$server" > "$plain"
build/tools/vastrel-keyfile encipher "$plain" "$work/site.key"
rm -f "$plain"

# The run description file, as the tray program writes it, plus a print-to-file output.
printf '%s\r\n' \
  "spoolFileDirectory=$work/spool" \
  "dataDirectory=$work/data" \
  "printerName=DemoFilePrinter" \
  "accountNumber=10042" \
  "partialFlag=B" \
  "sortFlag=S" \
  "abnormalFlag=B" \
  "format=RPH" \
  "PDFDirectory=$work/pdf" \
  "fileExt=hl7" \
  "keyFile=$work/site.key" \
  "copies=1" \
  "HL7Terminator=0" \
  "outputFileName=$work/printed.pdf" > "$work/Brisal.ini"

echo "== Tessaro $work/Brisal.ini =="
mkdir -p "$work/downloads"
(cd "$work/downloads" && "$root/build/runner/Tessaro" "$work/Brisal.ini" | tee "$work/output.log")
sleep 1  # the file printer finishes its job
echo
echo "== what the run made =="
(cd "$work" && find . \( -path ./cups -o -path ./spool \) -prune -o -type f \( -name '*.pdf' -o -name '*.hl7' -o -name 'job-*' \) -print | sort)
echo
echo "== what the report server saw (passwords masked) =="
grep -v '^listening on' "$work/server.log" || true
