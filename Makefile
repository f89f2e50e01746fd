# Set-up and test commands of TARVO. Every target installs what it needs.
R ?= R
RSCRIPT ?= Rscript
LIB := $(CURDIR)/build/lib
CHECK_DIR := $(CURDIR)/build/check

.PHONY: all deps install test test-r test-cpp check demo demo-colour clean

all: test

deps:
	bash tools/install-deps.sh --cpp

install: deps
	mkdir -p $(LIB)
	$(R) CMD INSTALL --preclean --no-multiarch --library=$(LIB) .

# The whole test suite: the R tests of the installed package, then the C++
# suite of the numeric core, plain and under AddressSanitizer/UBSan.
test: install
	$(MAKE) test-r test-cpp

test-r:
	R_LIBS="$(LIB)$${R_LIBS:+:$$R_LIBS}" $(RSCRIPT) -e 'testthat::test_dir("tests/testthat", package = "TARVO", load_package = "installed", stop_on_failure = TRUE)'

test-cpp:
	bash tests/cpp/run.sh

# R CMD build, then R CMD check --as-cran on the tarball; fails on any
# ERROR or WARNING. The machine may be offline: the checks that ask CRAN or
# a time server are skipped.
check: deps
	rm -rf $(CHECK_DIR) && mkdir -p $(CHECK_DIR)
	cd $(CHECK_DIR) && $(R) CMD build $(CURDIR)
	cd $(CHECK_DIR) && _R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_SYSTEM_CLOCK_=false $(R) CMD check --as-cran --no-manual TARVO_*.tar.gz
	@status=$$(grep '^Status:' $(CHECK_DIR)/TARVO.Rcheck/00check.log); echo "$$status"; \
	  case "$$status" in *ERROR*|*WARNING*) exit 1;; esac

# The main job on the built-in photograph: noise, denoising by both methods,
# PSNR and times; the figure is written to build/denoise.png.
demo: install
	cd build && R_LIBS="$(LIB)$${R_LIBS:+:$$R_LIBS}" $(RSCRIPT) -e 'demo("denoise", package = "TARVO", ask = FALSE, echo = FALSE)'

# The same on the built-in colour photograph, in the opponent colour space;
# the figure is written to build/denoise-colour.png.
demo-colour: install
	cd build && R_LIBS="$(LIB)$${R_LIBS:+:$$R_LIBS}" $(RSCRIPT) -e 'demo("colour", package = "TARVO", ask = FALSE, echo = FALSE)'

clean:
	rm -rf build src/*.o src/*/*.o src/*.so tests/cpp/build-*
