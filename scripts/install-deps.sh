#!/usr/bin/env bash
# Installs from Debian's packages what one use of the project needs and this
# machine lacks; packages already present are skipped.
#
#   bash scripts/install-deps.sh [PROFILE...]
#
#   demo      build the package from source and run scripts/demo.R
#   install   also build the package's tarball with its vignette (knitr,
#             rmarkdown, pandoc, and mclust and MASS, which the vignette uses)
#   test      everything `make test` runs: git (for the freshness check of
#             the generated registration), the C++ unit tests (CMake,
#             GoogleTest), testthat, and R CMD check --as-cran, which needs
#             every suggested package, checkbashisms (devscripts) and qpdf
#   bench     the benchmark: CMake, and bayesm and mclust, the packages it is
#             compared with
#   valgrind  valgrind, and what builds the package and the unit tests
#   document  roxygen2 and pkgbuild, which regenerate man/ and NAMESPACE
#   site      the documentation site (`make site`): pkgdown, what the
#             examples and the vignette use (with rstantools and bayesplot,
#             whose generics have methods here), KaTeX for the math of the
#             help pages, and Chromium, which checks the pages
#   all       every profile above (the default)
set -euo pipefail

demo=(make g++ r-base-dev r-cran-rcpp r-cran-rcpparmadillo r-cran-rlang r-cran-mass
  r-cran-posterior r-cran-progressr r-cran-parallelly r-cran-future
  r-cran-future.apply r-cran-clue r-cran-generics)
install=("${demo[@]}" r-cran-knitr r-cran-rmarkdown pandoc r-cran-mclust)
test=("${install[@]}" git cmake libgtest-dev r-cran-testthat r-cran-coda
  r-cran-loo r-cran-rstantools r-cran-bayesplot r-cran-future.batchtools
  devscripts qpdf)
bench=("${demo[@]}" cmake r-cran-bayesm r-cran-future r-cran-mclust)
valgrind=("${demo[@]}" valgrind cmake libgtest-dev)
document=("${demo[@]}" r-cran-roxygen2 r-cran-pkgbuild)
site=("${install[@]}" r-cran-pkgdown r-cran-coda r-cran-loo
  r-cran-bayesplot r-cran-rstantools libjs-katex chromium)

profiles=("$@")
[ "${#profiles[@]}" -gt 0 ] || profiles=(all)
packages=()
for profile in "${profiles[@]}"; do
  case "$profile" in
    demo) packages+=("${demo[@]}") ;;
    install) packages+=("${install[@]}") ;;
    test) packages+=("${test[@]}") ;;
    bench) packages+=("${bench[@]}") ;;
    valgrind) packages+=("${valgrind[@]}") ;;
    document) packages+=("${document[@]}") ;;
    site) packages+=("${site[@]}") ;;
    all) packages+=("${test[@]}" "${bench[@]}" "${valgrind[@]}" "${document[@]}"
      "${site[@]}") ;;
    *)
      echo "unknown profile '$profile': use demo, install, test, bench, valgrind, document, site or all" >&2
      exit 2
      ;;
  esac
done

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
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
