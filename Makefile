# Lumora — the two commands that matter: `make run` and `make test`.
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)
# The local replacement service `make run` talks to; the web client is built for this origin.
SERVICE_PORT ?= 8787
export LUMORA_ENV ?= development
export LUMORA_DEV_API_ORIGIN ?= http://127.0.0.1:$(SERVICE_PORT)

.PHONY: all setup frontend build windows run test test-cpp test-web test-e2e test-window test-windows \
  bench clean

all: build

setup:
	@scripts/setup

# The web client, built into frontend/dist, which the host embeds.
frontend: setup
	@if [[ -f frontend/package.json ]]; then cd frontend && npm run --silent build; \
	else mkdir -p frontend/dist; fi

build: frontend
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# Lumora.exe, cross-built with mingw-w64 into build-win/ (the index pages come prepared by the
# native build's parser).
WIN_BUILD ?= build-win
windows: build
	@cmake -S . -B $(WIN_BUILD) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/host/cmake/mingw-w64.cmake \
	  -DLUMORA_PREPARE_PAGES=$(abspath $(BUILD))/host/lumora-prepare-pages >/dev/null
	@cmake --build $(WIN_BUILD) -j $(JOBS)

run: build
	@SERVICE_PORT=$(SERVICE_PORT) scripts/run

test: build windows
	@$(MAKE) --no-print-directory test-cpp test-web test-e2e test-window test-windows

test-cpp:
	ctest --test-dir $(BUILD) --output-on-failure

test-web:
	@if [[ -f frontend/package.json ]]; then cd frontend && npm run --silent lint && \
	  npm run --silent typecheck && npm run --silent test:unit; fi

test-e2e:
	@if [[ -f frontend/playwright.config.ts ]]; then cd frontend && npm run --silent test:e2e; fi

test-window:
	@if [[ -x host/tests/window/run ]]; then host/tests/window/run $(BUILD); fi

test-windows:
	@host/tests/windows/run $(WIN_BUILD)

bench:
	@scripts/setup --bench
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DLUMORA_BENCH=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	@bench/run $(BUILD)

clean:
	rm -rf $(BUILD) $(WIN_BUILD) frontend/dist frontend/dist-*
