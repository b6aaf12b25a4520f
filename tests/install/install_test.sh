#!/usr/bin/env bash
# The installed tree as the desktop reads it: `cmake --install` into a temporary prefix
# holds exactly the expected files, the entry and the AppStream file pass their validators,
# Exec and Icon resolve inside the prefix; ./scripts/install.sh installs for a user and its
# --uninstall removes all of it and never the data folder.
# Usage: install_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
SRC="$1"
BUILD="$2"
T="$(mktemp -d /tmp/parvello-install-test.XXXXXX)"
trap 'rm -rf "$T"' EXIT
passed=0
failed=0
check() {  # NAME COMMAND...
  local name="$1"
  shift
  if "$@" >"$T/out" 2>&1; then
    passed=$((passed + 1))
    echo "ok: $name"
  else
    failed=$((failed + 1))
    echo "FAILED: $name"
    sed 's/^/    /' "$T/out"
  fi
}
files_under() { (cd "$1" && find . -type f -o -type l | sed 's|^\./||' | sort); }

EXPECTED="bin/parvello
share/applications/de.quorvex.parvello.desktop
share/icons/hicolor/128x128/apps/de.quorvex.parvello.png
share/icons/hicolor/256x256/apps/de.quorvex.parvello.png
share/icons/hicolor/32x32/apps/de.quorvex.parvello.png
share/metainfo/de.quorvex.parvello.metainfo.xml"

P="$T/prefix"
cmake --install "$BUILD" --prefix "$P" >"$T/install.log" 2>&1 || { cat "$T/install.log"; exit 1; }
check "the prefix holds exactly the program, the entry, three icons and the AppStream file" \
  test "$(files_under "$P")" = "$EXPECTED"
ENTRY="$P/share/applications/de.quorvex.parvello.desktop"
check "desktop-file-validate accepts the entry" desktop-file-validate "$ENTRY"
check "appstreamcli accepts the AppStream file" appstreamcli validate --no-net "$P/share/metainfo/de.quorvex.parvello.metainfo.xml"
entry_value() { sed -n "s/^$1=//p" "$ENTRY" | head -n 1; }
check "Exec starts the program inside the prefix" test "$(entry_value Exec)" = "$P/bin/parvello" -a -x "$P/bin/parvello"
check "the entry names the window's class and the German description" test \
  "$(entry_value StartupWMClass)|$(entry_value Name)|$(entry_value Comment)" = \
  "de.quorvex.parvello|Parvello|Live-Shopping-Verkäufe sofort etikettieren, nach Kunde gruppieren und versenden"
icon_sizes() {
  local side
  for side in 32 128 256; do
    identify -format '%w×%h ' "$P/share/icons/hicolor/${side}x${side}/apps/$(entry_value Icon).png" || return 1
  done
}
check "Icon resolves in the hicolor theme at 32, 128 and 256 pixels" test "$(icon_sizes)" = "32×32 128×128 256×256 "
check "the AppStream file carries the release version" grep -q '<release version="0.1.7"' "$P/share/metainfo/de.quorvex.parvello.metainfo.xml"

# A user's install: HOME and the data folder are the test's own.
H="$T/home"
DATA="$H/.local/share/de.quorvex.parvello"
mkdir -p "$DATA/belege"
printf 'Bestand' >"$DATA/parvello.db"
printf 'RE-1' >"$DATA/belege/RE-2026-00001.pdf"
before_data="$(cd "$DATA" && find . -type f -exec sha256sum {} + | sort)"
run_install() { HOME="$H" XDG_DATA_HOME="$H/.local/share" "$SRC/scripts/install.sh" --build-dir "$BUILD" "$@"; }
check "install.sh installs under ~/.local" run_install
check "~/.local holds the installed files, the list of them and the untouched data folder" test \
  "$(files_under "$H/.local" | grep -v '^share/de.quorvex.parvello/')" = \
  "$(printf '%s\nlib/parvello/installed-files\n' "$EXPECTED" | sort)"
check "the installed entry starts ~/.local/bin/parvello" grep -qx "Exec=$H/.local/bin/parvello" \
  "$H/.local/share/applications/de.quorvex.parvello.desktop"
check "install.sh --uninstall removes it" run_install --uninstall
check "nothing of the install is left, the data folder is as it was" test \
  "$(files_under "$H/.local")|$(cd "$DATA" && find . -type f -exec sha256sum {} + | sort)" = \
  "$(printf 'share/de.quorvex.parvello/belege/RE-2026-00001.pdf\nshare/de.quorvex.parvello/parvello.db')|$before_data"
check "no empty folder of the install is left" test -z "$(find "$H/.local" -type d -empty)"
check "a second --uninstall says there is nothing to remove" bash -c \
  "! HOME='$H' '$SRC/scripts/install.sh' --uninstall 2>&1 | grep -q 'entfernt'"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
