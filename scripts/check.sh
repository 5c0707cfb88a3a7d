#!/usr/bin/env bash
# Builds the package's tarball (vignette included) and runs
# R CMD check --as-cran on it, offline, in build/check (or CHECK_DIR).
# Exits with R CMD build's status if the build fails, else with R CMD
# check's; the full log is build/check/Vantorel.Rcheck/00check.log.
#
# Offline, the check needs --no-manual (no LaTeX here) and no remote
# incoming checks; Debian's own default compilation flags are declared
# known, or the check notes them as non-portable.  Debian's R compiles with
# -g, and the debugging information alone (20.8 of the library's 22.2 MB;
# the code itself is about 1.4 MB) passes the 5 MB at which the check notes
# an installed package's size; the limit is raised to 40 MB for that.
# (Stripping at installation would hide the symbols the check of the
# compiled code reads.)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${CHECK_DIR:-$root/build/check}
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"
R CMD build "$root"
_R_CHECK_PKG_SIZES_THRESHOLD_=40 \
_R_CHECK_CRAN_INCOMING_REMOTE_=false \
_R_CHECK_COMPILATION_FLAGS_KNOWN_="-Wformat -Werror=format-security -Wdate-time" \
  R CMD check --as-cran --no-manual Vantorel_*.tar.gz
