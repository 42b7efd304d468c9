# Two commands: `make run` builds an optimised cvrisk and runs it in this terminal;
# `make test` installs what the tests need (when missing), builds and runs every test.
# Also: web (the gateway for web browsers on 127.0.0.1:8080), install, uninstall (PREFIX,
# DESTDIR), package (a Debian package), clean.

# What building cvrisk needs beyond a compiler, CMake and make: the terminfo library's headers.
BUILD_PACKAGES := libncurses-dev
# What building the web gateway needs beyond that: Boost's Asio and Beast (header only), and
# npm for the page's xterm.js (Debian's npm only where no npm is on PATH already).
WEB_PACKAGES := libboost-dev $(if $(shell command -v npm 2>/dev/null),,npm)
# Debian packages the tests need; `sudo make test-deps` installs them.
TEST_PACKAGES := libgtest-dev libvterm-dev pkg-config ninja-build
TEST_PACKAGES += groff-base lintian clang-tidy cups-daemon cups-client
# Every terminfo entry Debian ships, which the tests run against.
TEST_PACKAGES += ncurses-term
# The whole run under memcheck, in both display modes.
TEST_PACKAGES += valgrind
# The Linux console test's VM; its kernel comes from `make vm-kernel`.
TEST_PACKAGES += qemu-system-x86 busybox-static
# The web gateway's tests: Debian's chromium driven through its DevTools protocol, a WebSocket
# client, and tmux to show the same run's screens.
TEST_PACKAGES += chromium python3 python3-websockets tmux
# What `make package` needs (the tests build a package too).
PACKAGE_PACKAGES := dpkg-dev file $(BUILD_PACKAGES) $(WEB_PACKAGES)
TEST_PACKAGES += $(PACKAGE_PACKAGES)

# What `make bench` needs: its reference draws the same screens with ncurses.
BENCH_PACKAGES := libncurses-dev python3

# Debian's version-less names follow its default clang: the compiler, its fuzzer and sanitizer
# runtimes, and llvm with the llvm-symbolizer that turns the sanitizers' stacks into lines of
# source.
FUZZ_PACKAGES := clang libclang-rt-dev llvm ninja-build
# Seconds each fuzz target runs: make fuzz FUZZ_SECONDS=600
FUZZ_SECONDS := 60

PREFIX := /usr/local
JOBS := $(shell nproc 2>/dev/null || echo 2)
# As root in someone else's checkout, builds run as the checkout's owner.
AS_OWNER := ./tools/as-checkout-owner

# A build folder keeps the generator it was made with: -G is given only to a new folder, Ninja
# when it is there then. Use: $(call new_folder_generator,FOLDER).
GENERATOR := $(if $(shell command -v ninja 2>/dev/null),-G Ninja,)
new_folder_generator = $(if $(wildcard $(1)/CMakeCache.txt),,$(GENERATOR))

.PHONY: run run-deps build-run test test-deps vm-kernel run-tests build-test lint run-lint \
	web web-deps web-npm install install-deps uninstall package package-deps \
	build-package check-all-numbers bench bench-deps run-bench fuzz fuzz-deps clean

# The break key (Ctrl+\) signals the terminal's whole foreground group. With job control on,
# bash gives cvrisk a group of its own, so make does not die of the break and the exit status
# is cvrisk's own.
run: run-deps
	@$(AS_OWNER) $(MAKE) --no-print-directory build-run WEB=OFF
	@bash -c 'set -m; ./build/cvrisk; status=$$?; exit $$status'

run-deps:
	@./tools/install-test-packages run-deps $(BUILD_PACKAGES)

# WEB=OFF leaves the web gateway out of build/ (`make run` needs nothing of it).
WEB := ON
build-run:
	cmake -S . -B build $(call new_folder_generator,build) -DCMAKE_BUILD_TYPE=Release \
	  -DCVRISK_TESTS=OFF -DCVRISK_WEB=$(WEB)
	cmake --build build --target cvrisk $(if $(filter ON,$(WEB)),cvrisk-web) -j $(JOBS)

# The gateway for web browsers, built as `make run` builds cvrisk, on 127.0.0.1:8080 (more
# options: make web WEB_OPTIONS='--port 8000 --max-sessions 100'). Started by root, it runs as
# the checkout's owner, or as WEB_USER (default nobody) in a checkout of root's own.
WEB_OPTIONS :=
WEB_USER := nobody
web: web-deps
	@$(AS_OWNER) $(MAKE) --no-print-directory build-run
	@if [ "$$(id -u)" = 0 ] && [ "$$(stat -c %u .)" = 0 ]; then \
	  echo "note: the gateway runs as $(WEB_USER), as it refuses to run as root" >&2; \
	  copy=; \
	  if ! runuser -u $(WEB_USER) -- test -x "$$PWD/build/cvrisk"; then \
	    copy=$$(mktemp -d)/cvrisk && cp build/cvrisk "$$copy" && \
	    chmod 755 "$$(dirname "$$copy")" && \
	    echo "note: $(WEB_USER) cannot reach build/, so it runs a copy, $$copy" >&2; \
	  fi; \
	  exec ./build/cvrisk-web --user $(WEB_USER) $${copy:+--cvrisk "$$copy"} $(WEB_OPTIONS); \
	else \
	  exec $(AS_OWNER) ./build/cvrisk-web $(WEB_OPTIONS); \
	fi

web-deps:
	@./tools/install-test-packages web-deps $(WEB_PACKAGES)
	@$(AS_OWNER) $(MAKE) --no-print-directory web-npm

# The page's npm packages (xterm.js) into build/web-npm, from the committed lock file, when it
# changed; the gateway's build copies the files it serves from there.
web-npm: build/web-npm/node_modules/.package-lock.json
build/web-npm/node_modules/.package-lock.json: web/package.json web/package-lock.json web/.npmrc
	mkdir -p build/web-npm
	cp web/package.json web/package-lock.json web/.npmrc build/web-npm/
	cd build/web-npm && npm ci --cache .npm-cache --no-audit --no-fund --loglevel=error
	@touch $@

test: test-deps
	@$(MAKE) --no-print-directory vm-kernel
	@$(AS_OWNER) $(MAKE) --no-print-directory run-tests

# Installs what is missing when root; otherwise names the command that does.
test-deps:
	@./tools/install-test-packages test-deps $(TEST_PACKAGES)
	@$(AS_OWNER) $(MAKE) --no-print-directory web-npm

# Debian's kernel for the Linux console test's VM, unpacked into build/vm-kernel, not installed.
vm-kernel:
	@./tools/fetch-vm-kernel build/vm-kernel

run-tests: build-test run-lint
	ctest --test-dir build/tests --output-on-failure -j $(JOBS)
	# Installing and packaging are the same with the sanitizers; they run once, above.
	ctest --test-dir build/asan --output-on-failure -j $(JOBS) -L 'unit|e2e' -E '^(Install|Package)\.'

build-test:
	cmake -S . -B build/tests -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCVRISK_WERROR=ON
	cmake --build build/tests -j $(JOBS)
	cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCVRISK_WERROR=ON -DCVRISK_SANITIZE=ON
	cmake --build build/asan --target cvrisk_tests cvrisk_e2e_tests cvrisk_web_tests -j $(JOBS)

# The build itself runs as the checkout's owner; only the copying runs as whoever asked.
install: install-deps
	@$(AS_OWNER) $(MAKE) --no-print-directory build-run
	DESTDIR="$(DESTDIR)" cmake --install build --prefix "$(PREFIX)"
	@if [ "$$(id -u)" = 0 ]; then chown --reference=build build/install_manifest.txt; fi

# The install keeps its list of files beside its documentation (packaging/install.cmake), so
# this needs no build folder.
uninstall:
	@DESTDIR="$(DESTDIR)" ./tools/uninstall "$(DESTDIR)$(PREFIX)/share/doc/cvrisk/install_manifest.txt"

install-deps:
	@./tools/install-test-packages install-deps $(BUILD_PACKAGES) $(WEB_PACKAGES)
	@$(AS_OWNER) $(MAKE) --no-print-directory web-npm

package: package-deps
	@$(AS_OWNER) $(MAKE) --no-print-directory build-package

package-deps:
	@./tools/install-test-packages package-deps $(PACKAGE_PACKAGES)
	@$(AS_OWNER) $(MAKE) --no-print-directory web-npm

# Built with Debian's hardening flags, as a Debian package would be.
build-package: export DEB_BUILD_MAINT_OPTIONS := hardening=+all
build-package:
	cmake -S . -B build/package $(call new_folder_generator,build/package) \
	  -DCMAKE_BUILD_TYPE=Release -DCVRISK_TESTS=OFF \
	  -DCMAKE_CXX_FLAGS="$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CXXFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)"
	cmake --build build/package -j $(JOBS)
	cd build/package && cpack -G DEB
	@echo "built $$(ls build/package/cvrisk_*.deb)"

# clang-tidy on src/ with the flags of the test build; any finding fails.
lint: test-deps
	@$(AS_OWNER) $(MAKE) --no-print-directory run-lint

run-lint: build-test
	./tools/lint build/tests

# Bytes per screen, CPU, time to the first frame, memory and idle CPU of cvrisk against an
# ncurses reference drawing the same screens, and the bytes under each tested terminal type; a
# table, not a pass or fail. `make bench TERM=vt100` runs both under another terminal type (the
# TERM of your own terminal is not taken unless given so).
BENCH_TERM := $(if $(filter command line,$(origin TERM)),$(TERM),xterm-256color)
bench: bench-deps
	@$(AS_OWNER) $(MAKE) --no-print-directory run-bench BENCH_TERM=$(BENCH_TERM)

bench-deps:
	@./tools/install-test-packages bench-deps $(BENCH_PACKAGES)

run-bench:
	cmake -S . -B build/bench $(call new_folder_generator,build/bench) -DCMAKE_BUILD_TYPE=Release \
	  -DCVRISK_TESTS=OFF -DCVRISK_BENCH=ON
	cmake --build build/bench --target cvrisk ncurses_reference renderer_bench -j $(JOBS)
	python3 tools/bench/bench.py --term $(BENCH_TERM) build/bench/cvrisk \
	  build/bench/ncurses_reference build/bench/renderer_bench

# Every one of the 2^32 single-precision bit patterns; takes minutes on all cores.
check-all-numbers:
	cmake -S . -B build $(call new_folder_generator,build) -DCMAKE_BUILD_TYPE=Release -DCVRISK_TESTS=OFF
	cmake --build build --target number_text_check -j $(JOBS)
	./build/number_text_check --all

# Every libFuzzer target, built with clang, each run for FUZZ_SECONDS; prints executions and
# findings.
fuzz: fuzz-deps
	@$(AS_OWNER) ./tools/run-fuzz-targets $(FUZZ_SECONDS)

fuzz-deps:
	@./tools/install-test-packages fuzz-deps $(FUZZ_PACKAGES)

clean:
	rm -rf build
