#!/usr/bin/env bash
# Takes the screenshots of the operator documentation: the open tray menu and each
# dialog, under a private X server with trayer as the tray host.
#
#   scheduler/tools/take-screenshots.sh BUILD_DIR OUTPUT_DIR
#
# Needs xvfb, trayer, xdotool and imagemagick (scripts/install-deps.sh installs them).
# Brisal runs with a store of its own in a temporary folder and a private print scheduler
# with one queue (scripts/private-cups.sh); nothing of the machine's settings is read or
# changed. The site's folders are made under SITE_ROOT (default /srv/vastrel) so that the
# pictures show tidy paths; what the script makes there it removes again.
set -euo pipefail

build=${1:?build folder}
out=${2:?output folder}
brisal="$build/scheduler/Brisal"
[ -x "$brisal" ] || { echo "no Brisal in $build" >&2; exit 1; }
mkdir -p "$out"

here=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
site=${SITE_ROOT:-/srv/vastrel}
made_site=""
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  "$here/scripts/private-cups.sh" stop "$work/cups" || true
  [ -n "$made_site" ] && rm -rf "$site"
  rm -rf "$work"
}
trap cleanup EXIT

if [ ! -e "$site" ]; then made_site=1; fi
mkdir -p "$site/spool" "$site/pdf" "$site/hl7"
[ -e "$site/site.key" ] || : >"$site/site.key"
export CUPS_SERVER=$("$here/scripts/private-cups.sh" start "$work/cups" Lab_Printer "$work/printed")
lpadmin -d Lab_Printer >/dev/null 2>&1 || true

display=:$((90 + RANDOM % 9))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done
# A plain grey desktop behind the windows.
convert -size 1024x768 xc:'#5a6b7c' "$work/desktop.png"
display -window root "$work/desktop.png" 2>/dev/null || true

trayer --edge top --align right --widthtype request --height 28 --SetDockType false \
  --transparent false --tint 0xd0d0d0 >"$work/trayer.log" 2>&1 &
pids+=($!)
sleep 1

# A filled-in store, as a site would have it after setting up.
cat >"$work/Brisal.conf" <<CONF
[SOFTWARE%5CKelvaro%5CBrisal]
PrinterName=Lab_Printer
SpoolFileDirectory=$site/spool
DataDirectory=$site/hl7
PDFDirectory=$site/pdf
FileExtension=hl7
KeyFile=$site/site.key
AccountNumber=A-1001
Debug=0
HL7Terminator=1
ReportFormat=RPH
Copies=2
DisabledDays=1000001
ReportSort=S
Active7=1
Status7=P
Active8=1
Status8=F
Active12=1
Status12=B
Active13=1
Status13=B
Active17=1
Status17=F
CONF

BRISAL_SETTINGS="$work/Brisal.conf" XDG_RUNTIME_DIR="$work" "$brisal" >"$work/brisal.log" 2>&1 &
pids+=($!)
sleep 2

# trayer's visible window is the one named "panel"; the icon fills it.
tray=$(xdotool search --name '^panel$' | head -n1)
[ -n "$tray" ] || { echo "trayer did not start" >&2; cat "$work/trayer.log" >&2; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$tray")"
icon_x=$((X + WIDTH / 2))
icon_y=$((Y + HEIGHT / 2))

shoot_window() {  # window title, file
  local id
  for _ in $(seq 50); do
    id=$(xdotool search --name "^$1\$" 2>/dev/null | head -n1 || true)
    [ -n "$id" ] && break
    sleep 0.1
  done
  [ -n "$id" ] || { echo "no window '$1'" >&2; cat "$work/brisal.log" >&2; exit 1; }
  sleep 0.5
  import -window "$id" "$2"
  echo "$2"
}

open_menu() {
  xdotool mousemove "$icon_x" "$icon_y" click 3
  sleep 0.7
}

open_menu
# The menu opens at the pointer under the tray: take the top right of the screen.
import -window root -crop 320x300+704+0 +repage "$out/brisal-tray-menu.png"
echo "$out/brisal-tray-menu.png"

xdotool key s
shoot_window "System Definition" "$out/brisal-system-definition.png"
xdotool key Escape
sleep 0.3

open_menu
xdotool key c
shoot_window "Schedule Information" "$out/brisal-schedule.png"
xdotool key Escape
sleep 0.3

open_menu
xdotool key a
shoot_window "About Vastrel" "$out/brisal-about.png"
xdotool key Escape
sleep 0.3

# A left click on the icon opens Brisal's own window.
xdotool mousemove "$icon_x" "$icon_y" click 1
shoot_window "Vastrel - Brisal" "$out/brisal-status.png"
