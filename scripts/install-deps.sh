#!/usr/bin/env bash
# Installs from Debian's packages whatever the project needs and this
# machine lacks; packages already present are skipped.  devscripts (for
# checkbashisms) and qpdf are needed by R CMD check --as-cran.
set -euo pipefail

packages=(
  make cmake g++ libgtest-dev
  r-base-dev r-cran-rcpp r-cran-rcpparmadillo r-cran-testthat r-cran-roxygen2
  r-cran-mass r-cran-mclust r-cran-knitr r-cran-rmarkdown pandoc
  r-cran-bayesm
  r-cran-rlang r-cran-posterior r-cran-coda r-cran-progressr r-cran-parallelly
  valgrind
  devscripts qpdf
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq \
    --no-install-recommends "${missing[@]}"
fi
