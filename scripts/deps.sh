# Sourced by the other scripts: installs the Debian packages named in its
# arguments that are not installed yet (as root, or through sudo).
install_missing() {
  local missing=()
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}

BUILD_PACKAGES=(cmake make g++ libhdf4-dev)
TEST_PACKAGES=(libgtest-dev libgmock-dev parallel)
# dpkg-shlibdeps (dpkg-dev, which needs file) computes the package's dependencies.
PACKAGE_PACKAGES=(dpkg-dev file)
