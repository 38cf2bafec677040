# Front door. `make run` starts the substitute service and the tracker;
# `make test` runs every test layer. Other targets: deps, build, ui, native,
# devservice, bench, format, clean.

KESTROVA_SITE_HOST ?= kestrova.com
# The demo build talks to the substitute service; the shipping build sets
# KESTROVA_API_BASE= (empty), which means https://$(KESTROVA_SITE_HOST)/api/v1.
KESTROVA_API_BASE ?= http://127.0.0.1:8787/api/v1
KESTROVA_HOSTED_AUTH_URL ?= https://auth.$(KESTROVA_SITE_HOST)
KESTROVA_HOSTED_AUTH_KEY ?=
DEVSERVICE_PORT ?= 8787

export KESTROVA_SITE_HOST KESTROVA_API_BASE KESTROVA_HOSTED_AUTH_URL KESTROVA_HOSTED_AUTH_KEY

BUILD := $(CURDIR)/build
NATIVE_BUILD := $(BUILD)/native
CMAKE_SETTINGS = -DKESTROVA_SITE_HOST="$(KESTROVA_SITE_HOST)" -DKESTROVA_API_BASE="$(KESTROVA_API_BASE)" \
  -DKESTROVA_HOSTED_AUTH_URL="$(KESTROVA_HOSTED_AUTH_URL)" -DKESTROVA_HOSTED_AUTH_KEY="$(KESTROVA_HOSTED_AUTH_KEY)"

.PHONY: all deps build ui native devservice run test bench format clean print-cmake-settings

all: build

deps:
	@scripts/install-deps

build: deps ui native

ui:
	@cd ui && npm run --silent build

native:
	@cmake -S native -B $(NATIVE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTROVA_TESTS=OFF \
	  -DKESTROVA_OUTPUT_DIR=$(BUILD) $(CMAKE_SETTINGS) >/dev/null
	@cmake --build $(NATIVE_BUILD) --target corvane-desktop-tracker -j $$(nproc)

devservice: deps
	@cd devservice && npm run --silent build

run: build devservice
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
