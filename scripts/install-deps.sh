#!/usr/bin/env bash
# Installs the Debian 12 packages Tarnwick needs to build, run and test, when any is missing.
# With --tests (scripts/test.sh), also the npm packages of the Kaitai Struct test, into a fixed
# folder outside the tree; starting Tarnwick never needs the npm registry.
set -euo pipefail
with_tests=false
[ "${1:-}" = "--tests" ] && with_tests=true

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-image-formats-plugins libgl-dev
  libplist-dev libssl-dev openssl libsodium-dev libqrencode-dev libsecret-1-dev
  gnome-keyring dbus dbus-bin
  libcmark-dev xz-utils
  zip unzip curl time xxd
  libdeflate-dev libbz2-dev zlib1g-dev
  7zip icnsutils sleuthkit dmg2img clang-tidy
  qt6-svg-dev xvfb imagemagick x11-utils zbar-tools
  nodejs
  xdotool python3
  fonts-dejavu-core
  liblzma-dev libarchive-dev libfsapfs-dev
  libfshfs-utils bsdiff desktop-file-utils appstream
  at-spi2-core python3-pyatspi openbox
  libbfio-dev
  libdivsufsort-dev
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
# npm comes with some builds of nodejs (which then conflict with Debian's npm package).
command -v npm >/dev/null || missing+=(npm)

# tst_DsStoreKaitai reads our .DS_Store files with the Kaitai Struct compiler and runtime; the tests
# run offline, so they are installed here, pinned, into the folder tests/diskimage/CMakeLists.txt
# passes to the test (TARNWICK_TEST_NODE_DIR).
node_dir=/usr/local/lib/tarnwick-test-node
node_packages=(kaitai-struct-compiler@0.11.0 kaitai-struct@0.11.0 js-yaml@4.1.0)
node_missing=()
if $with_tests; then
  for pinned in "${node_packages[@]}"; do
    name=${pinned%@*} version=${pinned##*@}
    grep -qs "\"version\": *\"$version\"" "$node_dir/node_modules/$name/package.json" || node_missing+=("$pinned")
  done
fi

[ ${#missing[@]} -eq 0 ] && [ ${#node_missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  # A new machine may still be running its own package jobs: wait for the package lock, not fail.
  lock_wait=(-o DPkg::Lock::Timeout=900)
  "${sudo_cmd[@]}" apt-get "${lock_wait[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get "${lock_wait[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi
if [ ${#node_missing[@]} -gt 0 ]; then
  echo "Installing into $node_dir: ${node_missing[*]}"
  # None of them needs an install script; the folder is read by the tests as any user.
  "${sudo_cmd[@]}" mkdir -p "$node_dir"
  "${sudo_cmd[@]}" npm install --prefix "$node_dir" --no-audit --no-fund --ignore-scripts --save-exact --loglevel=error "${node_packages[@]}"
  "${sudo_cmd[@]}" chmod -R a+rX "$node_dir"
fi
