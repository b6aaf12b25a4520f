#!/usr/bin/env bash
# Builds a release of Parvello and installs it for the current user, with its menu entry,
# icons and AppStream description; no root needed, and the self-updater can replace the
# installed program. The data folder is never touched, by installing or by removing.
#
#   ./scripts/install.sh               build and install under ~/.local
#   ./scripts/install.sh --uninstall   remove exactly what the last install put there
#   --prefix DIR     install under DIR instead of ~/.local
#   --build-dir DIR  build in DIR (default: build-release); an existing build is kept as
#                    it was configured
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

DEFAULT_PREFIX="$HOME/.local"
PREFIX="$DEFAULT_PREFIX"
RELEASE_BUILD="$ROOT/build-release"
ACTION=install
while [ $# -gt 0 ]; do
  case "$1" in
    --uninstall) ACTION=uninstall ;;
    --prefix) PREFIX="$2"; shift ;;
    --prefix=*) PREFIX="${1#--prefix=}" ;;
    --build-dir) RELEASE_BUILD="$2"; shift ;;
    --build-dir=*) RELEASE_BUILD="${1#--build-dir=}" ;;
    -h|--help) sed -n '2,12p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "Unbekannte Option: $1 (siehe --help)" >&2; exit 2 ;;
  esac
  shift
done
mkdir -p "$PREFIX"
PREFIX="$(cd "$PREFIX" && pwd)"
# The list of what this install put down; it lists itself, so removing leaves nothing.
MANIFEST="$PREFIX/lib/parvello/installed-files"
APPS="$PREFIX/share/applications"
ICONS="$PREFIX/share/icons/hicolor"

# The desktop's caches are refreshed only where they already exist: a cache that nobody
# made is not needed, and one that is stale would hide the new entry or icon.
refresh_caches() {
  if [ -f "$APPS/mimeinfo.cache" ] && command -v update-desktop-database >/dev/null; then
    update-desktop-database -q "$APPS" || true
  fi
  if [ -f "$ICONS/icon-theme.cache" ] && command -v gtk-update-icon-cache >/dev/null; then
    gtk-update-icon-cache -q -f -t "$ICONS" || true
  fi
}

uninstall() {
  if [ ! -f "$MANIFEST" ]; then
    echo "Keine Installation von Parvello unter $PREFIX gefunden." >&2
    exit 1
  fi
  local file dir files=()
  mapfile -t files <"$MANIFEST"
  for file in "${files[@]}"; do
    case "$file" in
      "$PREFIX"/*) ;;
      *) echo "Übersprungen (außerhalb von $PREFIX): $file" >&2; continue ;;
    esac
    if [ -f "$file" ] || [ -L "$file" ]; then rm -f -- "$file"; fi
  done
  # Folders that only held these files go too; any other content keeps its folder.
  for file in "${files[@]}"; do
    dir="$(dirname "$file")"
    while [ "$dir" != "$PREFIX" ] && [ "${dir#"$PREFIX"/}" != "$dir" ]; do
      rmdir -- "$dir" 2>/dev/null || break
      dir="$(dirname "$dir")"
    done
  done
  refresh_caches
  echo "Parvello entfernt aus $PREFIX (der Datenordner bleibt, wie er ist)."
}

install() {
  ensure_packages
  if [ ! -f "$RELEASE_BUILD/CMakeCache.txt" ]; then
    cmake -S "$ROOT" -B "$RELEASE_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPARVELLO_TESTS=OFF
  fi
  cmake --build "$RELEASE_BUILD" -j "$JOBS" --target parvello parvello_icons
  cmake --install "$RELEASE_BUILD" --prefix "$PREFIX"
  mkdir -p "$(dirname "$MANIFEST")"
  { cat "$RELEASE_BUILD/install_manifest.txt"; echo; echo "$MANIFEST"; } | sed '/^$/d' | sort -u >"$MANIFEST.tmp"
  mv -f "$MANIFEST.tmp" "$MANIFEST"
  refresh_caches
  echo "Parvello installiert:"
  echo "  Programm:     $PREFIX/bin/parvello"
  echo "  Menüeintrag:  $APPS/de.quorvex.parvello.desktop"
  echo "  Symbole:      $ICONS/{32x32,128x128,256x256}/apps/de.quorvex.parvello.png"
  echo "  Beschreibung: $PREFIX/share/metainfo/de.quorvex.parvello.metainfo.xml"
  case ":$PATH:" in *":$PREFIX/bin:"*) ;; *) echo "Hinweis: $PREFIX/bin steht nicht im PATH; das Anwendungsmenü startet Parvello trotzdem." ;; esac
  local where=""
  [ "$PREFIX" = "$DEFAULT_PREFIX" ] || where=" --prefix $PREFIX"
  echo "Entfernen: ./scripts/install.sh --uninstall$where"
}

"$ACTION"
