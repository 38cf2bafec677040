# Front door. `make run` starts the substitute service and the tracker;
# `make test` runs every test layer; `make package` makes the Debian package,
# `make install` / `make uninstall` (PREFIX, DESTDIR) put the same files in
# place from source. Other targets: deps, build, ui, native, production,
# devservice, bench, format, clean.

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

.PHONY: all deps build ui native production package install uninstall devservice run test bench format clean print-cmake-settings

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
