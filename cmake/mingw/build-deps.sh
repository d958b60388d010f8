#!/usr/bin/env bash
# Builds the Windows x86-64 libraries listed in cmake/mingw/deps.txt with the mingw-w64
# POSIX-threads compilers, from Debian bookworm's own source packages, and caches each one by
# version outside the checkout:
#
#   ${XDG_CACHE_HOME:-$HOME/.cache}/zkreport/mingw/<name>-<version>-r<rev>/   one prefix each
#   ${XDG_CACHE_HOME:-$HOME/.cache}/zkreport/mingw/headers/                   nlohmann, CLI11
#
# A prefix exists only once its library is completely installed (it is staged in
# <prefix>.tmp and renamed), and carries the stamp .zk-built, so a run that finds every
# stamp does nothing. Run as root, it installs the Debian packages it needs with apt-get;
# otherwise it prints the apt-get line to run.
#
# The sources come from a private apt configuration (its own sources.list with deb-src
# lines, its own lists and cache); the system's apt configuration is left as it is.
# apt-get checks every downloaded file against the Sources index of the archive's signed
# InRelease, and dpkg-source checks the tarballs against the .dsc.
#
# Environment:
#   ZK_DEBIAN_MIRROR           Debian archive (default http://deb.debian.org/debian)
#   ZK_DEBIAN_SECURITY_MIRROR  security archive (default http://deb.debian.org/debian-security)
#   ZK_MINGW_JOBS              parallel make jobs (default: nproc)
set -euo pipefail

here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
cache="${XDG_CACHE_HOME:-$HOME/.cache}/zkreport/mingw"
host=x86_64-w64-mingw32
cc_w=$host-gcc-posix
cxx_w=$host-g++-posix
jobs=${ZK_MINGW_JOBS:-$(nproc)}
mirror=${ZK_DEBIAN_MIRROR:-http://deb.debian.org/debian}
security_mirror=${ZK_DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

say() { printf '%s\n' "$*"; }
die() { printf 'build-deps.sh: %s\n' "$*" >&2; exit 1; }

# --- the libraries -------------------------------------------------------------------------
names=()
declare -A srcpkg version prefix
while read -r name pkg ver rev rest; do
  case $name in '' | '#'*) continue ;; esac
  [[ -n $rev && -z $rest ]] || die "deps.txt: bad line for '$name'"
  names+=("$name")
  srcpkg[$name]=$pkg
  version[$name]=$ver
  # The epoch (zlib's "1:") is not part of file or directory names.
  prefix[$name]="$cache/$name-${ver#*:}-r$rev"
done <"$here/deps.txt"

headers="$cache/headers"
# Header-only libraries: the system's Debian headers and CMake package files, reached through
# symbolic links so that the mingw include path never contains /usr/include itself.
header_links=(
  include/nlohmann:/usr/include/nlohmann
  include/CLI:/usr/include/CLI
  share/cmake/nlohmann_json:/usr/share/cmake/nlohmann_json
  share/cmake/CLI11:/usr/share/cmake/CLI11
)

built() { [[ -f ${prefix[$1]}/.zk-built ]]; }
headers_ok() {
  local link
  for link in "${header_links[@]}"; do
    [[ -L $headers/${link%%:*} && -e $headers/${link%%:*} ]] || return 1
  done
}
all_built() {
  local name
  for name in "${names[@]}"; do built "$name" || return 1; done
  headers_ok
}

# --- tools and packages --------------------------------------------------------------------
# command or file : Debian package that provides it
tools=(
  "$cxx_w:g++-mingw-w64-x86-64-posix"
  "$cc_w:gcc-mingw-w64-x86-64-posix"
  "$host-windres:binutils-mingw-w64-x86-64"
  "/usr/share/mingw-w64/include/windows.h:mingw-w64-x86-64-dev"
  "wine:wine"
  "/usr/lib/wine/wine64:wine64"
  "cmake:cmake" "ninja:ninja-build" "pkg-config:pkg-config" "make:make"
  "/usr/include/nlohmann/json.hpp:nlohmann-json3-dev" "/usr/include/CLI/CLI.hpp:libcli11-dev"
)
build_tools=(
  "gcc:gcc" "g++:g++" "tclsh:tcl" "perl:perl" "dpkg-source:dpkg-dev" "xz:xz-utils"
  "bzip2:bzip2" "$keyring:debian-archive-keyring"
  "autoreconf:autoconf" "automake:automake" "libtoolize:libtool" "patch:patch"
)
missing_packages() {
  local entry what
  for entry in "$@"; do
    what=${entry%:*}
    if [[ $what == /* ]]; then [[ -e $what ]] && continue
    else command -v "$what" >/dev/null && continue
    fi
    printf '%s\n' "${entry##*:}"
  done | sort -u
}
ensure_packages() {
  local missing
  mapfile -t missing < <(missing_packages "$@")
  ((${#missing[@]})) || return 0
  local cmd=(apt-get install -y --no-install-recommends "${missing[@]}")
  if ((EUID != 0)); then
    die "missing Debian packages; run as root: ${cmd[*]}"
  fi
  say "installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive "${cmd[@]}" >/dev/null ||
    { DEBIAN_FRONTEND=noninteractive apt-get update -q >/dev/null &&
      DEBIAN_FRONTEND=noninteractive "${cmd[@]}" >/dev/null; } ||
    die "apt-get install failed: ${cmd[*]}"
}

ensure_packages "${tools[@]}"

# --- nothing to do? ------------------------------------------------------------------------
report_cached() {
  local name
  for name in "${names[@]}"; do say "$name ${version[$name]}: cached"; done
  say "headers (nlohmann-json, CLI11): linked"
}
# The Wine prefix the tests run in (wine-run.sh): created once, a quarter of a minute.
wine_ready() { [[ -f ${ZK_WINEPREFIX:-$cache/wine}/.zk-ready ]]; }
prepare_wine() {
  wine_ready && { say "wine prefix: ready"; return 0; }
  local start=$SECONDS
  "$here/wine-run.sh" --prepare
  say "wine prefix: created in $((SECONDS - start)) s"
}

if all_built; then
  report_cached
  prepare_wine
  exit 0
fi

mkdir -p "$cache"
# One build at a time per cache (another checkout may be running this script too).
exec 9>"$cache/.lock"
if ! flock -n 9; then
  say "waiting for another build-deps.sh to finish"
  flock 9
fi
if all_built; then
  report_cached
  prepare_wine
  exit 0
fi

ensure_packages "${build_tools[@]}"

work=$(mktemp -d "${TMPDIR:-/tmp}/zk-mingw-deps.XXXXXX")
logs="$cache/logs"
mkdir -p "$logs"
declare -A running=()   # pid -> library, of the builds under way
cleanup() {
  local name pid
  for pid in "${!running[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait
  for name in "${names[@]}"; do rm -rf "${prefix[$name]}.tmp"; done
  rm -rf "$work"
}
trap cleanup EXIT

# --- headers ---------------------------------------------------------------------------------
if ! headers_ok; then
  rm -rf "$headers.tmp"
  for link in "${header_links[@]}"; do
    mkdir -p "$(dirname "$headers.tmp/${link%%:*}")"
    ln -s "${link#*:}" "$headers.tmp/${link%%:*}"
  done
  rm -rf "$headers"
  mv "$headers.tmp" "$headers"
fi
say "headers (nlohmann-json, CLI11): linked"

# --- sources -------------------------------------------------------------------------------
todo=()
for name in "${names[@]}"; do
  built "$name" && { say "$name ${version[$name]}: cached"; continue; }
  # A prefix without its stamp was not made by this script; replace it.
  rm -rf "${prefix[$name]}" "${prefix[$name]}.tmp"
  todo+=("$name")
done

apt_dir="$work/apt"
downloads="$work/downloads"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$downloads"
cat >"$apt_dir/sources.list" <<EOF
deb-src [signed-by=$keyring] $mirror bookworm main
deb-src [signed-by=$keyring] $mirror bookworm-updates main
deb-src [signed-by=$keyring] $security_mirror bookworm-security main
EOF
# apt downloads as the unprivileged user _apt when run as root: let it write there.
chmod 755 "$work"
if ((EUID == 0)) && id _apt >/dev/null 2>&1; then
  chown _apt "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$downloads"
fi
apt_opts=(
  -q -o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=-"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
  -o "Dir::State::status=/var/lib/dpkg/status"
)
fetch_start=$SECONDS
apt-get "${apt_opts[@]}" update >"$logs/apt.log" 2>&1 ||
  die "apt-get update of the private source lists failed; see $logs/apt.log"
specs=()
for name in "${todo[@]}"; do specs+=("${srcpkg[$name]}=${version[$name]}"); done
if ! (cd "$downloads" && apt-get "${apt_opts[@]}" source --download-only "${specs[@]}") \
  >>"$logs/apt.log" 2>&1; then
  for name in "${todo[@]}"; do
    say "${srcpkg[$name]}: wanted ${version[$name]}; the archive has:" \
      "$(apt-cache "${apt_opts[@]}" showsrc "${srcpkg[$name]}" 2>/dev/null |
        sed -n 's/^Version: //p' | sort -u | tr '\n' ' ')"
  done
  die "apt-get source failed; see $logs/apt.log"
fi
# The uploader's signature on the .dsc can be checked only with debian-keyring installed;
# then it must be valid.
dsc_opts=()
[[ -e /usr/share/keyrings/debian-keyring.gpg ]] && dsc_opts+=(--require-valid-signature)
extract() { # name -> prints the unpacked source tree
  local name=$1 pkg=${srcpkg[$1]} ver=${version[$1]#*:}
  dpkg-source "${dsc_opts[@]}" -x "$downloads/${pkg}_$ver.dsc" "$work/src-$name" \
    >>"$logs/$name.log" 2>&1 || die "dpkg-source -x ${pkg}_$ver.dsc failed; see $logs/$name.log"
  printf '%s\n' "$work/src-$name"
}
say "sources: fetched in $((SECONDS - fetch_start)) s"

# --- recipes -------------------------------------------------------------------------------
# Each build_<name> SRC PREFIX installs into DESTDIR=$PREFIX.tmp (so files land in
# $PREFIX.tmp$PREFIX and keep their final paths inside .pc and CMake package files).

# Writes a pkg-config file for a library that does not install one.
write_pc() { # file name description version cflags libs
  mkdir -p "$(dirname "$1")"
  cat >"$1" <<EOF
prefix=$prefix_final
exec_prefix=\${prefix}
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: $2
Description: $3
Version: $4
Cflags: $5
Libs: $6
EOF
}

build_sqlite3() {
  local src=$1 dest=$2$prefix_final
  # Debian's compile options (debian/rules), plus what its configure switches turn on
  # (--enable-fts4, --enable-fts5, and the math functions that configure enables by default),
  # so that the Windows library behaves like libsqlite3-0 on Linux.
  local defs
  defs=$(grep -o -- '-DSQLITE_[A-Z0-9_]*\(=[0-9]*\)\?' "$src/debian/rules" | sort -u | tr '\n' ' ')
  [[ $defs == *-DSQLITE_ENABLE_COLUMN_METADATA* && $defs == *-DSQLITE_THREADSAFE=1* ]] ||
    die "sqlite3: debian/rules no longer sets the expected compile options"
  defs+=" -DSQLITE_ENABLE_FTS4 -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_MATH_FUNCTIONS -DSQLITE_HAVE_ISNAN"
  # The amalgamation is generated by the native build tools (and tclsh) of the source tree.
  mkdir "$work/sqlite3-native"
  cd "$work/sqlite3-native"
  "$src/configure" --disable-tcl
  make -j"$jobs" sqlite3.c
  local w="$work/sqlite3-w"
  mkdir -p "$w" "$dest/bin" "$dest/lib" "$dest/include"
  # shellcheck disable=SC2086
  "$cc_w" -O2 -fno-strict-aliasing $defs "-DSQLITE_API=__declspec(dllexport)" \
    -I"$work/sqlite3-native" -c "$work/sqlite3-native/sqlite3.c" -o "$w/sqlite3.o"
  "$cc_w" -shared -o "$dest/bin/libsqlite3-0.dll" "$w/sqlite3.o" \
    -Wl,--out-implib,"$dest/lib/libsqlite3.dll.a"
  cp "$work/sqlite3-native/sqlite3.h" "$src/src/sqlite3ext.h" "$dest/include/"
  local upstream=${version[sqlite3]%%-*}
  write_pc "$dest/lib/pkgconfig/sqlite3.pc" SQLite "SQL database engine" "$upstream" \
    "-I\${includedir}" "-L\${libdir} -lsqlite3"
}

build_icu() {
  local src=$1/source stage=$2 native=$work/icu-native cross=$work/icu-w
  local common=(--disable-tests --disable-samples --disable-extras --disable-layoutex
                --disable-icu-config)
  # The cross build runs ICU's own tools (icupkg, pkgdata, genrb) to package the data: build
  # those for this machine first, and only those and the libraries they need.
  mkdir -p "$native/lib" "$native/bin" "$cross"
  cd "$native"
  "$src/configure" "${common[@]}" --disable-static
  make config/icucross.mk config/icucross.inc
  local d
  for d in stubdata common i18n tools/toolutil tools/icupkg tools/pkgdata tools/genrb; do
    make -j"$jobs" -C "$d"
  done
  cd "$cross"
  "$src/configure" --host=$host --prefix="$prefix_final" --with-cross-build="$native" \
    "${common[@]}" --disable-tools --enable-shared --disable-static \
    --with-data-packaging=library CC="$cc_w" CXX="$cxx_w" CFLAGS=-O2 CXXFLAGS=-O2
  make -j"$jobs"
  make install DESTDIR="$stage"
}

build_libpq() {
  local src=$1 stage=$2 b=$work/libpq-w
  # Without OpenSSL the Windows library has no TLS: sslmode=require cannot connect.
  mkdir "$b"
  cd "$b"
  "$src/configure" --host=$host --prefix="$prefix_final" --without-openssl \
    --without-readline --without-zlib --without-icu --without-gssapi --without-ldap \
    CC="$cc_w" CFLAGS=-O2
  # Only libpq and what it links: the headers, and the shared-library builds of the
  # common and port code.
  make -C src/include -j"$jobs"
  make -C src/common -j"$jobs" libpgcommon.a libpgcommon_shlib.a
  make -C src/port -j"$jobs" libpgport.a libpgport_shlib.a
  make -C src/interfaces/libpq -j"$jobs" SHLIB_PREREQS= all
  make -C src/interfaces/libpq SHLIB_PREREQS= install DESTDIR="$stage"
  local dest=$stage$prefix_final
  # The DLL belongs in bin (installed there too); lib keeps the import library libpq.a.
  rm -f "$dest/lib/libpq.dll"
  # The public headers that libpq-fe.h includes (the rest of src/include is the server's).
  install -m 644 "$src/src/include/postgres_ext.h" "$b/src/include/pg_config_ext.h" \
    "$dest/include/"
}

build_googletest() {
  local src=$1 stage=$2 b=$work/googletest-w
  cmake -S "$src" -B "$b" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix_final" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  cmake --build "$b" -j "$jobs"
  DESTDIR="$stage" cmake --install "$b"
}

build_zlib() {
  local src=$1 dest=$2$prefix_final b=$work/zlib-w f
  mkdir -p "$b" "$dest/bin" "$dest/lib" "$dest/include"
  cd "$b"
  # zlib1.dll, the name the zlib sources give the Windows DLL.
  local objs=()
  for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast \
           inflate inftrees trees uncompr zutil; do
    "$cc_w" -O2 -I"$src" -c "$src/$f.c" -o "$f.o"
    objs+=("$f.o")
  done
  "$cc_w" -shared -o "$dest/bin/zlib1.dll" "${objs[@]}" -Wl,--out-implib,"$dest/lib/libz.dll.a"
  cp "$src/zlib.h" "$src/zconf.h" "$dest/include/"
  local upstream=${version[zlib]#*:}
  upstream=${upstream%%.dfsg*}
  write_pc "$dest/lib/pkgconfig/zlib.pc" zlib "zlib compression library" "$upstream" \
    "-I\${includedir}" "-L\${libdir} -lz"
}

build_httplib() {
  local src=$1 dest=$2$prefix_final
  # The whole library in one header, used header-only; no TLS, compression or Brotli (none of
  # CPPHTTPLIB_OPENSSL_SUPPORT, _ZLIB_, _BROTLI_), as zkhost serve uses it on Linux.
  grep -q 'CPPHTTPLIB_VERSION "'"${version[httplib]%%+*}"'"' "$src/httplib.h" ||
    die "httplib: $src/httplib.h is not version ${version[httplib]%%+*}"
  mkdir -p "$dest/include"
  cp "$src/httplib.h" "$dest/include/"
  write_pc "$dest/lib/pkgconfig/cpp-httplib.pc" cpp-httplib "A C++ HTTP server and client library" \
    "${version[httplib]%%+*}" "-I\${includedir}" "-lws2_32"
}

build_libsodium() {
  local src=$1 stage=$2 b=$work/libsodium-w
  # A static library (no DLL to ship beside zkhost.exe); its users define SODIUM_STATIC, which
  # the .pc file's Cflags carry.
  # The source package has no generated configure script: make it, as debian/rules does.
  (cd "$src" && autoreconf -fi)
  mkdir "$b"
  cd "$b"
  "$src/configure" --host=$host --prefix="$prefix_final" --disable-shared --enable-static \
    --with-pic=no CC="$cc_w" CFLAGS=-O2
  make -j"$jobs"
  make install DESTDIR="$stage"
  local pc=$stage$prefix_final/lib/pkgconfig/libsodium.pc
  grep -q SODIUM_STATIC "$pc" || sed -i 's/^Cflags: \(.*\)$/Cflags: \1 -DSODIUM_STATIC/' "$pc"
}

build_curl() {
  local src=$1 stage=$2 b=$work/curl-w
  # debian/rules builds the OpenSSL flavour from the tree without the last two patches of the
  # series (they rename the library for the GnuTLS and NSS flavours): take them off too.
  local last
  last=$(grep -v '^#' "$src/debian/patches/series" | sed '/^$/d' | tail -n 2 | tr '\n' ' ')
  [[ $last == "90_gnutls.patch 99_nss.patch " ]] ||
    die "curl: debian/patches/series no longer ends with the GnuTLS and NSS patches"
  (cd "$src" && patch -R -p1 -s <debian/patches/99_nss.patch &&
    patch -R -p1 -s <debian/patches/90_gnutls.patch)
  # libcurl.dll for the mail of scheduled reports: SMTP and SMTPS, TLS through Schannel
  # (Windows' own, with the system's certificate store; no OpenSSL), no compression, IDN,
  # SSH or HTTP/2. HTTP stays: Debian's fix for CVE-2023-38039 makes every line-based
  # protocol (SMTP too) call http.c's header-size check.
  local off=(FTP FILE TELNET DICT TFTP RTSP POP3 IMAP GOPHER MQTT SMB LDAP LDAPS DOH ALTSVC
             HSTS COOKIES)
  local opts=() o
  for o in "${off[@]}"; do opts+=(-DCURL_DISABLE_$o=ON); done
  cmake -S "$src" -B "$b" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix_final" \
    -DBUILD_SHARED_LIBS=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DPICKY_COMPILER=OFF -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
    -DCURL_WINDOWS_SSPI=ON -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBPSL=OFF \
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF \
    -DENABLE_UNIX_SOCKETS=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none "${opts[@]}"
  cmake --build "$b" -j "$jobs"
  DESTDIR="$stage" cmake --install "$b"
  local dest=$stage$prefix_final
  grep -q '^supported_protocols="HTTP HTTPS SMTP SMTPS"' "$dest/lib/pkgconfig/libcurl.pc" ||
    die "curl: the library speaks other protocols than HTTP and SMTP"
  # curl-config describes a Unix build; the .pc file is what the project reads.
  rm -f "$dest/bin/curl-config"
}

# --- build ---------------------------------------------------------------------------------
# build_one NAME: unpacks, builds and installs one library; the libraries build side by side.
build_one() {
  local name=$1 start=$SECONDS
  local log="$logs/$name.log" src rc
  prefix_final=${prefix[$name]}
  local stage="$prefix_final.tmp"
  : >"$log"
  src=$(extract "$name")
  # The recipe runs in its own subshell, outside any condition, so that every command in it
  # stops it on failure (set -e does not apply inside a tested command).
  set +e
  (set -e; "build_$name" "$src" "$stage") >>"$log" 2>&1
  rc=$?
  set -e
  if ((rc != 0)); then
    tail -n 25 "$log" >&2
    say "$name ${version[$name]}: FAILED (the whole log is $log)"
    return 1
  fi
  printf 'name=%s\nsource=%s\nversion=%s\n' "$name" "${srcpkg[$name]}" "${version[$name]}" \
    >"$stage$prefix_final/.zk-built"
  mv "$stage$prefix_final" "$prefix_final"
  rm -rf "$stage" "$work/src-$name"
  say "$name ${version[$name]}: built in $((SECONDS - start)) s"
}

# Libraries that link another one of the list start once that one is built.
declare -A needs=()
ready() { # name: every library it needs is built
  local need
  for need in ${needs[$1]:-}; do built "$need" || return 1; done
}

export ZK_MINGW_BUILDING_DEPS=1   # toolchain.cmake: the prefixes are being made
build_start=$SECONDS
pending=("${todo[@]}")
failed=()
while ((${#pending[@]} + ${#running[@]})); do
  waiting=()
  for name in "${pending[@]}"; do
    if ready "$name"; then
      say "$name ${version[$name]}: building"
      build_one "$name" &
      running[$!]=$name
    else
      waiting+=("$name")
    fi
  done
  pending=("${waiting[@]}")
  if ((${#running[@]} == 0)); then
    # What is left needs a library that failed.
    for name in "${pending[@]}"; do say "$name ${version[$name]}: not built (needs ${needs[$name]:-})"; done
    failed+=("${pending[@]}")
    break
  fi
  if wait -n -p finished "${!running[@]}"; then
    :
  else
    failed+=("${running[$finished]}")
  fi
  unset "running[$finished]"
done
((${#failed[@]} == 0)) || die "failed: ${failed[*]}"
say "all built in $((SECONDS - build_start)) s"
prepare_wine
