# Front door. `make run` starts the substitute service and the tracker;
# `make test` runs every test layer; `make package` makes the Debian package,
# `make install` / `make uninstall` (PREFIX, DESTDIR) put the same files in
# place from source. Other targets: deps, build, ui, native, production,
# devservice, bench, format, clean; `make windows` cross-builds the native
# core and its tests for Windows into build/windows (scripts/test windows
# runs them under Wine); `make windows-package` makes the Windows installer.

KESTROVA_SITE_HOST ?= kestrova.com
# The demo build talks to the substitute service; the shipping build sets
# KESTROVA_API_BASE= (empty), which means https://$(KESTROVA_SITE_HOST)/api/v1.
KESTROVA_API_BASE ?= http://127.0.0.1:8787/api/v1
KESTROVA_HOSTED_AUTH_URL ?= https://auth.$(KESTROVA_SITE_HOST)
KESTROVA_HOSTED_AUTH_KEY ?=
DEVSERVICE_PORT ?= 8787
PREFIX ?= /usr/local
DESTDIR ?=

export KESTROVA_SITE_HOST KESTROVA_API_BASE KESTROVA_HOSTED_AUTH_URL KESTROVA_HOSTED_AUTH_KEY

BUILD := $(CURDIR)/build
NATIVE_BUILD := $(BUILD)/native
# The production interface build (KESTROVA_API_BASE empty), embedded in the
# installed program; the demo build's dist/ stays as it is.
PRODUCTION_DIST := $(BUILD)/production/dist
CMAKE_SETTINGS = -DKESTROVA_SITE_HOST="$(KESTROVA_SITE_HOST)" -DKESTROVA_API_BASE="$(KESTROVA_API_BASE)" \
  -DKESTROVA_HOSTED_AUTH_URL="$(KESTROVA_HOSTED_AUTH_URL)" -DKESTROVA_HOSTED_AUTH_KEY="$(KESTROVA_HOSTED_AUTH_KEY)"

.PHONY: all deps build ui native production package install uninstall devservice run test bench format clean print-cmake-settings windows windows-package

all: build

deps:
	@scripts/install-deps

build: deps ui native

ui:
	@cd ui && npm run --silent build

# One native tree for the demo program and the installed one: the second
# shares every object of the first and only embeds another interface build.
NATIVE_CONFIGURE = cmake -S native -B $(NATIVE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTROVA_TESTS=OFF \
  -DKESTROVA_OUTPUT_DIR=$(BUILD) -DKESTROVA_PRODUCTION_DIST_DIR=$(PRODUCTION_DIST) $(CMAKE_SETTINGS) >/dev/null

native:
	@$(NATIVE_CONFIGURE)
	@cmake --build $(NATIVE_BUILD) --target corvane-desktop-tracker -j $$(nproc)

# The installed program: the interface built with KESTROVA_API_BASE empty
# (https://$(KESTROVA_SITE_HOST)/api/v1), the other settings as given.
production: deps
	@cd ui && KESTROVA_API_BASE= npm run --silent build -- --outDir $(PRODUCTION_DIST) --emptyOutDir >/dev/null
	@$(NATIVE_CONFIGURE)
	@cmake --build $(NATIVE_BUILD) --target corvane-desktop-tracker-production -j $$(nproc)

# build/package/kestrova-tracker_<version>_<arch>.deb
package: production
	@cd $(NATIVE_BUILD) && cpack -G DEB -B $(BUILD)/package >/dev/null
	@ls $(BUILD)/package/*.deb

install: production
	@DESTDIR="$(DESTDIR)" cmake --install $(NATIVE_BUILD) --prefix "$(PREFIX)" --strip

uninstall:
	@scripts/uninstall "$(NATIVE_BUILD)/packaging/installed-files.txt" "$(DESTDIR)$(PREFIX)"

# The Windows cross build (mingw-w64, native/cmake/mingw-w64.cmake): the
# libraries from Debian's sources into build/win-deps first (cached), the
# asset embedder for this machine (it runs at build time).
WINDOWS_BUILD := $(BUILD)/windows
KESTROVA_TEST_RESULTS ?= $(WINDOWS_BUILD)/test-results
# Optimisation of the Windows build; the test layer builds with -O1, which
# cuts the compile time of the template-heavy tests by a quarter; the blur
# keeps -O3 (its own source option).
WINDOWS_OPTIMIZE ?= -O3
windows: deps ui
	@scripts/win-deps
	@$(NATIVE_CONFIGURE)
	@cmake --build $(NATIVE_BUILD) --target embed_assets -j 6 >/dev/null
	@cmake -S native -B $(WINDOWS_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/native/cmake/mingw-w64.cmake \
	  -DKESTROVA_TESTS=ON -DKESTROVA_WERROR=ON -DCMAKE_CROSSCOMPILING_EMULATOR=wine \
	  -DKESTROVA_TEST_RESULTS=$(KESTROVA_TEST_RESULTS) \
	  "-DCMAKE_CXX_FLAGS_RELEASE=$(WINDOWS_OPTIMIZE) -DNDEBUG" \
	  -DKESTROVA_HOST_EMBED_ASSETS=$(NATIVE_BUILD)/src/shell/embed_assets \
	  -DKESTROVA_PRODUCTION_DIST_DIR=$(PRODUCTION_DIST) $(CMAKE_SETTINGS) >/dev/null
	@cmake --build $(WINDOWS_BUILD) -j 6

# build/windows/kestrova-tracker-<version>-x64.msi: the installer of the
# production program (the interface built with KESTROVA_API_BASE empty).
windows-package: windows
	@cd ui && KESTROVA_API_BASE= npm run --silent build -- --outDir $(PRODUCTION_DIST) --emptyOutDir >/dev/null
	@cmake --build $(WINDOWS_BUILD) --target windows-package -j 6 >/dev/null
	@ls $(WINDOWS_BUILD)/kestrova-tracker-*-x64.msi

devservice: deps
	@cd devservice && npm run --silent build

# scripts/run checks for a display before it builds anything, then builds
# (deps, ui, native, devservice) one line per step.
run:
	@scripts/run

test: deps build devservice
	@scripts/test

bench: deps
	@scripts/bench

format:
	@find native -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf build dist

# For scripts that pass the settings as words: no quote characters, which
# would reach CMake as part of the values.
print-cmake-settings:
	@echo '$(subst ",,$(CMAKE_SETTINGS))'
