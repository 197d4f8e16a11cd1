#!/usr/bin/env bash
# Installs the Debian packages that korvel's build, tests, benchmarks and examples need.
# Only missing packages are installed; silent when everything is already present.
set -euo pipefail

PACKAGES=(
  # toolchain
  clang-16 libclang-rt-16-dev cmake ninja-build pkg-config ccache mold clang-format
  # the source checks CI runs before building (scripts/check-*.py)
  python3
  # libraries
  nlohmann-json3-dev libfmt-dev libtsl-ordered-map-dev libboost1.81-dev libyaml-cpp-dev
  libssl-dev libicu-dev libpcre2-dev libcurl4-openssl-dev libxml2-dev libsqlite3-dev
  libhiredis-dev libpq-dev libtomlplusplus-dev
  # the optional document readers (PDF; DOCX and XLSX)
  libpoppler-cpp-dev libzip-dev libpugixml-dev
  # the local model runtime (optional in the build, CPU only)
  libtorch-dev
  # IANA time zones (the current-time tool reads the compiled zone files)
  tzdata
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  # the SQLite shell, another process writing a memory file in the tests
  sqlite3
  # the tools that write the loaders' test documents
  python3-docx python3-openpyxl python3-xlsxwriter python3-reportlab qpdf
  # the servers the tests start on loopback
  redis-server postgresql
  # real speech engines the voice tests talk to (the library links neither)
  espeak-ng libespeak-ng-dev libpocketsphinx-dev pocketsphinx-en-us
  # the browsers the web scrapers drive
  chromium firefox-esr
)

# Node.js and npm run the npm MCP servers and the JavaScript OpenTelemetry SDK the tests check
# against (without them those tests skip). A Node.js installed another way is left alone: it may
# bring its own npm, which Debian's npm package would clash with.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  PACKAGES+=(nodejs npm)
fi

missing=()
for package in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  if [[ "$status" != "install ok installed" ]]; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then
  SUDO="sudo"
fi
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
