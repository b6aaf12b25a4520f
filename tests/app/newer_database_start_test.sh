#!/usr/bin/env bash
# The real program started on a database of a newer version: it says why in a dialog over
# its window, stays until the seller closes it (here: asked to end), and leaves the file as
# it was. Runs inside the test session (its own Xvfb, HOME and XDG folders).
set -u
BIN="$1"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
export XDG_DATA_HOME="$WORK/data" XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache" HOME="$WORK/home"
mkdir -p "$XDG_DATA_HOME/de.quorvex.parvello" "$HOME"
DB="$XDG_DATA_HOME/de.quorvex.parvello/parvello.db"
python3 - "$DB" <<'PY'
import sqlite3, sys
c = sqlite3.connect(sys.argv[1])
c.execute("CREATE TABLE app_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)")
c.execute("INSERT INTO app_meta VALUES ('written_by', '0.2.0')")
c.execute("PRAGMA user_version = 999")
c.commit()
PY
before="$(sha1sum < "$DB")"
"$BIN" >"$WORK/out" 2>&1 &
pid=$!
fail() { echo "FEHLER: $*"; cat "$WORK/out"; kill -9 "$pid" 2>/dev/null; exit 1; }
# A dialog window of this program is mapped on the display.
dialog_shown() {
  local id
  for id in $(xwininfo -root -children 2>/dev/null | awk '$1 ~ /^0x/ {print $1}'); do
    xprop -id "$id" _NET_WM_PID 2>/dev/null | grep -q "= $pid\$" || continue
    xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q "_NET_WM_WINDOW_TYPE_DIALOG" || continue
    xwininfo -id "$id" 2>/dev/null | grep -q "IsViewable" && return 0
  done
  return 1
}
# However busy the machine: the program runs until its dialog is up (or a hang bound).
shown=0
for _ in $(seq 1 480); do
  kill -0 "$pid" 2>/dev/null || fail "the program ended without showing why"
  if dialog_shown; then shown=1; break; fi
  sleep 0.25
done
[ "$shown" -eq 1 ] || fail "no dialog over the window"
kill -TERM "$pid"
for _ in $(seq 1 480); do kill -0 "$pid" 2>/dev/null || break; sleep 0.25; done
kill -0 "$pid" 2>/dev/null && fail "the dialog does not end on SIGTERM"
wait "$pid"
code=$?
[ "$code" -eq 1 ] || fail "exit code $code, expected 1"
grep -q "Diese Datenbank stammt von einer neueren Parvello-Version (Parvello 0.2.0, Datenbankversion 999)" "$WORK/out" \
  || fail "no refusal naming both versions"
[ "$(sha1sum < "$DB")" = "$before" ] || fail "the database file was changed"
echo "1 passed, 0 failed"
