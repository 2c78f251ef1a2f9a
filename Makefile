# The two commands a newcomer needs: `make run` and `make test`.
BUILD ?= build
CMAKE_BUILD_TYPE ?= RelWithDebInfo

.PHONY: all setup web build run web-server test bench

all: build

setup:
	scripts/setup

web: setup
	node scripts/build-web.mjs

build: web
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(CMAKE_BUILD_TYPE)
	cmake --build $(BUILD)

run: build
	$(BUILD)/sorvel-dorovavi

# Browser mode: serves the page on http://127.0.0.1:8765/
web-server: build
	$(BUILD)/sorvel-dorovavi-web

test: build
	scripts/run-tests $(BUILD)

# Benchmarks, by hand only: the service at a year of orders, the desktop bridge,
# browser mode, then opening every screen in the desktop program and in Chromium,
# then what each screen costs while nobody touches it.
bench: build
	node bench/service-save.mjs
	xvfb-run -a node bench/host_bridge.mjs $(BUILD)
	node bench/browser-mode.mjs $(BUILD)
	xvfb-run -a node bench/screens.mjs $(BUILD)
	xvfb-run -a node bench/idle.mjs $(BUILD)
