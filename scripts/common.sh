# Shared by run.sh, test.sh and bench.sh: install what is missing, build, and run
# commands in a private desktop session. Sourced, not run.

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${PARVELLO_BUILD_DIR:-$ROOT/build}"
if [ -n "${CI:-}" ]; then JOBS="$(nproc)"; else JOBS="${PARVELLO_JOBS:-$(( $(nproc) < 4 ? $(nproc) : 4 ))}"; fi

PACKAGES=(
  pkg-config libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver libsecret-1-dev libsecret-tools gnome-keyring dbus
  cups cups-client libcairo2-dev libfreetype-dev fonts-dejavu-core poppler-utils zbar-tools libbrotli-dev brotli
  libsqlite3-dev libsqlitecpp-dev libutfcpp-dev libcurl4-openssl-dev nlohmann-json3-dev libsodium-dev libzip-dev
  libqrcodegencpp-dev libasio-dev libcpp-httplib-dev xvfb xauth imagemagick ninja-build cmake libgtest-dev
  libbenchmark-dev libicu-dev g++ git fonts-symbola libqpdf-dev minisign unzip cups-ipp-utils desktop-file-utils appstream zlib1g-dev
  bubblewrap xdg-dbus-proxy libpoppler-cpp-dev libxtst-dev x11-utils strace
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Debian packages (skipped when all are there, so reruns are fast) and Node.js 20 or newer.
ensure_packages() {
  local missing
  missing="$(dpkg-query -W -f='${db:Status-Status} ${Package}\n' "${PACKAGES[@]}" 2>&1 | grep -v '^installed ' || true)"
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then missing="$missing nodejs npm"; fi
  if [ -n "$missing" ]; then
    echo "== Installing missing Debian packages"
    local extra=()
    command -v npm >/dev/null || extra=(nodejs npm)
    as_root apt-get update
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${PACKAGES[@]}" "${extra[@]}"
  fi
  local major
  major="$(node -p 'process.versions.node.split(".")[0]')"
  if [ "$major" -lt 20 ]; then
    echo "Node.js $major found; the web build needs Node.js 20 or newer." >&2
    exit 1
  fi
}

# Configures and builds everything; the web UI (npm ci + vite build) is a build step.
build_all() {
  echo "== Building in $BUILD with $JOBS jobs"
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$BUILD" -j "$JOBS"
}

# The core and its unit tests once more with AddressSanitizer and UndefinedBehaviorSanitizer,
# in a build folder of their own.
SANITIZE_BUILD="${PARVELLO_SANITIZE_BUILD_DIR:-$ROOT/build-sanitize}"
build_sanitized() {
  echo "== Building the unit tests with AddressSanitizer and UBSan in $SANITIZE_BUILD"
  cmake -S "$ROOT" -B "$SANITIZE_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARVELLO_SANITIZE=ON
  cmake --build "$SANITIZE_BUILD" -j "$JOBS" --target parvello_tests
}

# Private HOME and XDG folders, a virtual display when there is none, and a session
# bus with an unlocked keyring of its own, all ended with the run. Runs "$@" inside.
PRIVATE_DIR=""
XVFB_PID=""
end_private_session() {
  if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; wait "$XVFB_PID" 2>/dev/null || true; fi
  if [ -n "$PRIVATE_DIR" ]; then rm -rf "$PRIVATE_DIR"; fi
}

start_xvfb() {
  local n
  for n in $(seq 90 199); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >"$PRIVATE_DIR/xvfb.log" 2>&1 &
    XVFB_PID=$!
    for _ in $(seq 1 50); do
      if [ -S "/tmp/.X11-unix/X$n" ]; then export DISPLAY=":$n"; return 0; fi
      kill -0 "$XVFB_PID" 2>/dev/null || break
      sleep 0.1
    done
    kill "$XVFB_PID" 2>/dev/null || true   # another run took that display first
    XVFB_PID=""
  done
  echo "No free X display for Xvfb" >&2
  return 1
}

in_private_session() {
  PRIVATE_DIR="$(mktemp -d /tmp/parvello-session.XXXXXX)"
  trap end_private_session EXIT
  mkdir -p "$PRIVATE_DIR"/{home,data,config,cache,state,runtime}
  chmod 700 "$PRIVATE_DIR/runtime"
  export HOME="$PRIVATE_DIR/home" XDG_DATA_HOME="$PRIVATE_DIR/data" XDG_CONFIG_HOME="$PRIVATE_DIR/config"
  export XDG_CACHE_HOME="$PRIVATE_DIR/cache" XDG_STATE_HOME="$PRIVATE_DIR/state" XDG_RUNTIME_DIR="$PRIVATE_DIR/runtime"
  unset DBUS_SESSION_BUS_ADDRESS
  start_xvfb
  # A throw-away password for a throw-away keyring in the private data folder.
  KEYRING_PASSWORD="$(head -c 18 /dev/urandom | base64)"
  export KEYRING_PASSWORD
  dbus-run-session -- bash -c '
    printf "%s" "$KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    unset KEYRING_PASSWORD
    exec "$@"' parvello-session "$@"
}
