# Set-up and test commands of TARVO. Every target installs what it needs.
R ?= R
RSCRIPT ?= Rscript
LIB := $(CURDIR)/build/lib
CHECK_DIR := $(CURDIR)/build/check
TARBALL_DIR := $(CURDIR)/build/tarball

.PHONY: all deps install test test-r test-cpp check demo demo-colour demo-inpaint clean

all: test

# Each step keeps its full output in a log under build/ and prints one line;
# when a step fails, its error lines and the end of its log are printed.
# `make V=1 ...` prints everything instead.
define logged
	@mkdir -p build
	@echo "$(1) (log: build/$(2))"
	@if [ -n "$(V)" ]; then $(3); else \
	  ( $(3) ) > build/$(2) 2>&1 || { status=$$?; \
	    echo "failed: $(1). Its errors, then the end of build/$(2):" >&2; \
	    grep -E "error:|^Error|ERROR" build/$(2) | head -n 20 >&2; \
	    echo "..." >&2; tail -n 8 build/$(2) >&2; exit $$status; }; fi
endef

deps:
	$(call logged,checking what building and testing TARVO need,deps.log,bash tools/install-deps.sh --cpp)

# The package is installed from the tarball R CMD build makes, so the built
# vignette is installed with it (vignette("TARVO")); the build leaves the
# source tree as it was.
install: deps
	@mkdir -p $(LIB) $(TARBALL_DIR)
	$(call logged,building the TARVO tarball with its vignette,build.log,rm -f $(TARBALL_DIR)/TARVO_*.tar.gz && cd $(TARBALL_DIR) && MAKEFLAGS=-j$$(nproc 2>/dev/null || echo 2) $(R) CMD build --no-manual --no-resave-data $(CURDIR))
	$(call logged,installing TARVO into build/lib,install.log,MAKEFLAGS=-j$$(nproc 2>/dev/null || echo 2) $(R) CMD INSTALL --no-multiarch --library=$(LIB) $(TARBALL_DIR)/TARVO_*.tar.gz)

# The whole test suite: the R tests of the installed package, then the C++
# suite of the numeric core, plain and under AddressSanitizer/UBSan.
test: install
	@$(MAKE) --no-print-directory test-r test-cpp

test-r:
	@echo "running the R tests"
	@R_LIBS="$(LIB)$${R_LIBS:+:$$R_LIBS}" $(RSCRIPT) -e 'testthat::test_dir("tests/testthat", package = "TARVO", load_package = "installed", stop_on_failure = TRUE)'

test-cpp:
	@echo "running the C++ tests (build logs: tests/cpp/build-*/build.log)"
	@bash tests/cpp/run.sh

# R CMD build, then R CMD check --as-cran on the tarball; fails on any
# ERROR or WARNING. The machine may be offline: the checks that ask CRAN or
# a time server are skipped, and suggested packages that are not installed
# (imager, say) are not required: the code and tests that use them check.
# --as-cran's check for orphaned dependencies reads CRAN's package database
# when a suggested package is missing and halts the check when the registry
# does not serve it: tools/cran-web.sh then gives it a local stand-in.
check: deps
	rm -rf $(CHECK_DIR) && mkdir -p $(CHECK_DIR)
	cd $(CHECK_DIR) && $(R) CMD build $(CURDIR)
	cd $(CHECK_DIR) && web=$$(R="$(R)" bash $(CURDIR)/tools/cran-web.sh $(CURDIR)/build/cran-web $(CURDIR)/DESCRIPTION) && \
	  if [ -n "$$web" ]; then export R_CRAN_WEB="$$web"; fi && \
	  _R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_SYSTEM_CLOCK_=false _R_CHECK_FORCE_SUGGESTS_=false $(R) CMD check --as-cran --no-manual TARVO_*.tar.gz
	@status=$$(grep '^Status:' $(CHECK_DIR)/TARVO.Rcheck/00check.log); echo "$$status"; \
	  case "$$status" in *ERROR*|*WARNING*) exit 1;; esac

# The main job on the built-in photograph: noise, denoising by both methods,
# PSNR and times; the figure is written to build/denoise.png.
demo: install
	@cd build && R_LIBS="$(LIB)$${R_LIBS:+:$$R_LIBS}" $(RSCRIPT) -e 'demo("denoise", package = "TARVO", ask = FALSE, echo = FALSE)'

# The same on the built-in colour photograph, in the opponent colour space;
# the figure is written to build/denoise-colour.png.
demo-colour: install
	@cd build && R_LIBS="$(LIB)$${R_LIBS:+:$$R_LIBS}" $(RSCRIPT) -e 'demo("colour", package = "TARVO", ask = FALSE, echo = FALSE)'

# Text written over the built-in photograph, filled in by the biharmonic
# fill and by inpaint_image(); the figure is written to build/inpaint.png.
demo-inpaint: install
	@cd build && R_LIBS="$(LIB)$${R_LIBS:+:$$R_LIBS}" $(RSCRIPT) -e 'demo("inpaint", package = "TARVO", ask = FALSE, echo = FALSE)'

clean:
	rm -rf build src/*.o src/*/*.o src/*.so tests/cpp/build-*
