# Developer entry points.  `make demo` and `make test` set up a fresh Debian
# machine (Debian packages only) before they run.
R_LIB := $(CURDIR)/.lib
export R_LIBS := $(R_LIB)

.PHONY: deps install demo test check bench document clean fuzz sanitize valgrind user-flags

deps:
	bash scripts/install-deps.sh

install: deps
	mkdir -p $(R_LIB)
	R CMD INSTALL --preclean --library=$(R_LIB) .

demo: install
	Rscript scripts/demo.R

test: deps
	bash scripts/run-tests.sh

# Times both samplers, writes bench/results.md and prints it (about 5 min).
bench: install
	bash bench/run.sh

document:
	Rscript -e 'Rcpp::compileAttributes(); roxygen2::roxygenise()'

check: deps
	rm -rf build/check && mkdir -p build/check
	cd build/check && R CMD build $(CURDIR) && \
	  _R_CHECK_CRAN_INCOMING_REMOTE_=false \
	  _R_CHECK_COMPILATION_FLAGS_KNOWN_="-Wformat -Werror=format-security -Wdate-time" \
	  R CMD check --as-cran --no-manual Vantorel_*.tar.gz

# Many more fuzz cases than the test suite runs (FUZZ_CASES, FUZZ_SEED).
fuzz: install
	Rscript scripts/fuzz.R

# The unit tests and the R tests under AddressSanitizer and UBSan.
sanitize: deps
	bash scripts/sanitize.sh

# The same results with a user's -O3 -ffp-contract=fast -march=native.
user-flags: deps
	bash scripts/user-flags.sh

# Both routines, returning and failing, under valgrind memcheck.
valgrind: deps
	bash scripts/valgrind.sh

clean:
	rm -rf build .lib src/*.o src/*.so src/Makevars
