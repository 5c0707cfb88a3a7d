# Developer entry points.  Each target first installs from Debian's packages
# what it needs and the machine lacks (scripts/install-deps.sh PROFILE).
R_LIB := $(CURDIR)/.lib
export R_LIBS := $(R_LIB)

# The files an installation is built from.  The installed DESCRIPTION,
# rewritten by every installation, dates the installation in .lib, so an
# installation newer than its sources is not rebuilt; the installed
# vignette does the same for an installation from the tarball (an
# installation from source replaces the package's folder and so removes it).
PKG_SOURCES := DESCRIPTION NAMESPACE configure cleanup \
  $(shell find R src man -type f ! -name '*.o' ! -name '*.so' ! -name Makevars)
INSTALLED := $(R_LIB)/Vantorel/DESCRIPTION
INSTALLED_VIGNETTE := $(R_LIB)/Vantorel/doc/vantorel.html
DEPS := deps-demo deps-install deps-test deps-bench deps-valgrind deps-document \
  deps-site

.PHONY: deps $(DEPS) install demo test check bench document clean fuzz \
  sanitize valgrind user-flags site

# Everything any target uses.
deps:
	bash scripts/install-deps.sh all

$(DEPS):
	bash scripts/install-deps.sh $(@:deps-%=%)

# The package built from source into .lib.
$(INSTALLED): $(PKG_SOURCES) | deps-demo
	mkdir -p $(R_LIB)
	R CMD INSTALL --library=$(R_LIB) .

# The package's tarball, vignette included, built into build/tarball and
# installed into .lib, where vignette("vantorel", package = "Vantorel")
# then finds the vignette.
install: $(INSTALLED_VIGNETTE)

$(INSTALLED_VIGNETTE): $(PKG_SOURCES) $(wildcard vignettes/*) | deps-install
	rm -rf build/tarball
	mkdir -p build/tarball $(R_LIB)
	cd build/tarball && R CMD build $(CURDIR)
	R CMD INSTALL --library=$(R_LIB) build/tarball/Vantorel_*.tar.gz

# The documentation site, built with pkgdown from the installation in .lib
# into build/site/ (open build/site/index.html) without a network; then
# headless Chromium opens its main pages, saves screenshots into
# build/site-screenshots/ and fails on a broken link, a missing image, an
# example's error or a request off the machine (about a minute).
site: $(INSTALLED) | deps-site
	$(OFFLINE) Rscript scripts/site.R
	$(OFFLINE) Rscript scripts/site-check.R build/site build/site-screenshots

# Where the system lets a user make a network namespace, the site is built
# and checked in one without a network, so that a lookup that pkgdown or a
# page tries fails the build instead of passing unnoticed.
OFFLINE := $(shell unshare -rn true 2>/dev/null && echo unshare -rn)

# Fits two data sets with both samplers; plots go to demo-output/.
demo: $(INSTALLED)
	Rscript scripts/demo.R

# Every test; ends with one line "N passed, N failed" (about 15 min).
test: deps-test
	bash scripts/run-tests.sh

# R CMD check --as-cran on the built tarball, as `make test` runs it.
check: deps-test
	bash scripts/check.sh

# Times both samplers, writes bench/results.md and prints it (about 25 min).
bench: $(INSTALLED) | deps-bench
	bash bench/run.sh

# roxygenise() compiles src/ to load the package, without NDEBUG; an
# installation that reused those objects would have Rcpp abort the process
# on a conversion error instead of raising an R error, so they are removed.
document: deps-document
	Rscript -e 'Rcpp::compileAttributes(); roxygen2::roxygenise()'
	rm -f src/*.o src/*.so

# Many more fuzz cases than the test suite runs (FUZZ_CASES, FUZZ_SEED).
fuzz: $(INSTALLED)
	Rscript scripts/fuzz.R

# The unit tests and the R tests under AddressSanitizer and UBSan.
sanitize: deps-test
	bash scripts/sanitize.sh

# Every compiled source, through both routines returning and failing, under
# valgrind memcheck.
valgrind: deps-valgrind
	bash scripts/valgrind.sh

# The same results with a user's -O3 -ffp-contract=fast -march=native.
user-flags: deps-test
	bash scripts/user-flags.sh

clean:
	rm -rf build .lib src/*.o src/*.so src/Makevars
