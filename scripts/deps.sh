# Sourced by the other scripts: installs the Debian packages named in its
# arguments that are not installed yet (as root, or through sudo). It says so
# in one line; what apt-get prints goes to build/install.log, shown only when
# the installation fails.
install_missing() {
  local missing=()
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  local log=build/install.log
  mkdir -p build
  echo "Installing ${missing[*]} (log: $log)" >&2
  if ! { $sudo apt-get update &&
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"; } >"$log" 2>&1
  then
    tail -n 20 "$log" >&2
    echo "Installing ${missing[*]} failed; the whole log is $log" >&2
    return 1
  fi
}

BUILD_PACKAGES=(cmake make g++ libhdf4-dev liburing-dev)
TEST_PACKAGES=(libgtest-dev libgmock-dev parallel)
# dpkg-shlibdeps (dpkg-dev, which needs file) computes the package's
# dependencies; dpkg-buildflags (dpkg-dev) gives Debian's hardening flags.
PACKAGE_PACKAGES=(dpkg-dev file)
# A one-node Slurm cluster for the Slurm recipe's test.
SLURM_PACKAGES=(slurmctld slurmd slurm-client munge)
# The Windows build: mingw-w64's compiler with the posix thread model, and
# Ninja; wine64 runs its tests, GoogleTest's sources (libgtest-dev) are
# built for it, and the benchmark's make_day (libbenchmark-dev, with the
# Linux build's packages) writes a day for them; zip packs it, groff
# renders its manual as HTML.
WINDOWS_BUILD_PACKAGES=(cmake ninja-build g++-mingw-w64-x86-64-posix)
WINDOWS_TEST_PACKAGES=(wine64 libgtest-dev libbenchmark-dev)
WINDOWS_PACKAGE_PACKAGES=(zip groff)
