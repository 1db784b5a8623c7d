#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine; does nothing when all is there.
set -euo pipefail

need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

pkgs=(g++-multilib cmake ninja-build python3 googletest make
      libmbedtls-dev:i386 zlib1g-dev:i386 libgif-dev:i386 libjpeg62-turbo-dev:i386
      dosfstools mtools exfatprogs python3-pil python3-msgpack openssl coreutils picocom screen)
for p in "${pkgs[@]}"; do have_pkg "$p" || need+=("$p"); done

[ ${#need[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
echo "deps: installing ${need[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
