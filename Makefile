# Lumora — the two commands that matter: `make run` and `make test`.
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)
# The local replacement service `make run` talks to; the web client is built for this origin.
SERVICE_PORT ?= 8787
export LUMORA_ENV ?= development
export LUMORA_DEV_API_ORIGIN ?= http://127.0.0.1:$(SERVICE_PORT)
# The service origin the packaged client is built for: the lumora-service package's default.
PACKAGE_API_ORIGIN ?= http://127.0.0.1:8787

.PHONY: all setup frontend build windows windows-installer run package test test-cpp test-web \
	test-e2e test-window test-windows test-package bench fuzz clean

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
	  -DLUMORA_PREPARE_PAGES=$(abspath $(BUILD))/host/lumora-prepare-pages \
	  -DLUMORA_WEBVIEW2_BOOTSTRAPPER_URL=$(WEBVIEW2_BOOTSTRAPPER_URL) \
	  -DLUMORA_WEBVIEW2_BOOTSTRAPPER_FILE=$(if $(WEBVIEW2_BOOTSTRAPPER),$(abspath $(WEBVIEW2_BOOTSTRAPPER))) \
	  >/dev/null
	@cmake --build $(WIN_BUILD) -j $(JOBS)

# The per-user installer $(WIN_BUILD)/Lumora-Setup-<version>.exe, made by NSIS. It fetches the
# WebView2 bootstrapper from Microsoft (WEBVIEW2_BOOTSTRAPPER_URL=… for another address), or
# carries the one named by WEBVIEW2_BOOTSTRAPPER=<file>.
windows-installer: windows
	@cmake --build $(WIN_BUILD) --target lumora-installer
	@ls -1 $(WIN_BUILD)/Lumora-Setup-*.exe

run: build
	@SERVICE_PORT=$(SERVICE_PORT) scripts/run

# Debian packages into $(BUILD)/packages: lumora (the desktop client, built for production
# against PACKAGE_API_ORIGIN) and lumora-service (the service as a systemd service).
package: setup
	@cd frontend && LUMORA_ENV=production LUMORA_PROD_API_ORIGIN=$(PACKAGE_API_ORIGIN) \
	  LUMORA_OUT_DIR=dist-package npm run --silent build
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DLUMORA_PACKAGE=ON \
	  -DLUMORA_PACKAGE_API_ORIGIN=$(PACKAGE_API_ORIGIN) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target lumora-packaged lumora-service lumora_package_files
	@rm -rf $(BUILD)/packages
	@cd $(BUILD) && cpack -G DEB >/dev/null
	@ls -1 $(BUILD)/packages/*.deb

test: build windows windows-installer
	@$(MAKE) --no-print-directory test-cpp test-web test-e2e test-window test-package \
	  test-windows

test-cpp:
	ctest --test-dir $(BUILD) --output-on-failure

test-web:
	@if [[ -f frontend/package.json ]]; then cd frontend && npm run --silent lint && \
	  npm run --silent typecheck && npm run --silent test:unit; fi

test-e2e:
	@if [[ -f frontend/playwright.config.ts ]]; then cd frontend && npm run --silent test:e2e; fi

test-window:
	@if [[ -x host/tests/window/run ]]; then host/tests/window/run $(BUILD); fi

# Every Windows program again first: the tests and the installers embed the web client, which
# may have been built anew since.
test-windows:
	@cmake --build $(WIN_BUILD) -j $(JOBS) >/dev/null
	@cmake --build $(WIN_BUILD) --target lumora-installer lumora-installer-previous >/dev/null
	@host/tests/windows/run $(WIN_BUILD)

test-package: package
	@packaging/tests/run $(BUILD)

# The benchmarks start the client as `make run` does: built for the local service.
bench: frontend
	@scripts/setup --bench
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DLUMORA_BENCH=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	@bench/run $(BUILD)

# A bounded libFuzzer run of every fuzz target (FUZZ_SECONDS each), in a clang build of its own.
# `make test` only replays the committed corpora.
FUZZ_SECONDS ?= 60
fuzz:
	@scripts/setup --fuzz
	@CC=clang CXX=clang++ cmake -S . -B $(BUILD)-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DLUMORA_FUZZ=ON >/dev/null
	@cmake --build $(BUILD)-fuzz -j $(JOBS) --target lumora-fuzzers
	@scripts/fuzz $(BUILD)-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(BUILD)-fuzz $(WIN_BUILD) frontend/dist frontend/dist-*
