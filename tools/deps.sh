#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine, then checks that it is all there;
# installs nothing when all is there already.
set -euo pipefail

pkgs=(g++-multilib cmake ninja-build python3 googletest make
      libmbedtls-dev:i386 zlib1g-dev:i386 libgif-dev:i386 libjpeg62-turbo-dev:i386
      dosfstools mtools exfatprogs libjpeg-turbo-progs python3-pil python3-msgpack python3-numpy openssl coreutils picocom
      screen xfonts-base xfonts-unifont)
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
need=()
for p in "${pkgs[@]}"; do have_pkg "$p" || need+=("$p"); done

if [ ${#need[@]} -gt 0 ]; then
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "deps: these packages are missing: ${need[*]}" >&2
      echo "deps: installing them needs root, and sudo is not installed: run tools/deps.sh as root" >&2
      exit 1
    fi
    sudo=(sudo)
  fi
  install() {
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
      "${sudo[@]}" dpkg --add-architecture i386 || return 1
    fi
    "${sudo[@]}" apt-get update && "${sudo[@]}" apt-get install -y --no-install-recommends "${need[@]}"
  }
  echo "deps: installing ${need[*]}"
  log=$(mktemp)
  trap 'rm -f "$log"' EXIT
  export DEBIAN_FRONTEND=noninteractive
  if ! install >"$log" 2>&1; then
    cat "$log" >&2
    echo "deps: installing ${need[*]} failed; the output above says why" >&2
    exit 1
  fi
fi

# What the build takes from the packages, checked by the files themselves.
missing=()
for f in /usr/src/googletest/CMakeLists.txt \
         /usr/include/mbedtls/version.h /usr/include/psa/crypto.h /usr/lib/i386-linux-gnu/libmbedcrypto.so \
         /usr/include/zlib.h /usr/lib/i386-linux-gnu/libz.so \
         /usr/include/gif_lib.h /usr/lib/i386-linux-gnu/libgif.a \
         /usr/include/jpeglib.h /usr/lib/i386-linux-gnu/libjpeg.so \
         /usr/sbin/mkfs.fat /usr/sbin/fsck.fat /usr/bin/mcopy /usr/bin/jpegtran /usr/sbin/mkfs.exfat \
         /usr/share/fonts/X11/misc/6x12-ISO8859-1.pcf.gz /usr/share/fonts/X11/misc/unifont.pcf.gz; do
  [ -e "$f" ] || missing+=("$f")
done
for t in cmake ninja python3 make; do
  command -v "$t" >/dev/null || missing+=("the command $t")
done
/usr/bin/python3 -c 'import PIL' 2>/dev/null || missing+=("Pillow for /usr/bin/python3")
/usr/bin/python3 -c 'import numpy' 2>/dev/null || missing+=("NumPy for /usr/bin/python3")
if ! echo 'int main() { return 0; }' | g++ -m32 -x c++ - -o /dev/null 2>/dev/null; then
  missing+=("a 32-bit C++ toolchain (g++ -m32)")
fi
if [ ${#missing[@]} -gt 0 ]; then
  printf 'deps: missing after installing: %s\n' "${missing[@]}" >&2
  exit 1
fi
