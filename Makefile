# Two commands: `make run` builds an optimised cvrisk and runs it in this terminal;
# `make test` installs what the tests need (when missing), builds and runs every test.

TEST_PACKAGES := libgtest-dev libvterm-dev pkg-config ninja-build
BENCH_PACKAGES := libncurses-dev python3
GENERATOR := $(if $(shell command -v ninja 2>/dev/null),-G Ninja,)
JOBS := $(shell nproc 2>/dev/null || echo 2)

.PHONY: run test build-run build-test bench check-all-numbers clean

# The break key (Ctrl+\) signals the terminal's whole foreground group. With job control on,
# bash gives cvrisk a group of its own, so make does not die of the break and the exit status
# is cvrisk's own.
run: build-run
	@bash -c 'set -m; ./build/cvrisk; status=$$?; exit $$status'

build-run:
	cmake -S . -B build $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DCVRISK_TESTS=OFF
	cmake --build build --target cvrisk -j $(JOBS)

test: build-test
	ctest --test-dir build/tests --output-on-failure -j $(JOBS)
	ctest --test-dir build/asan --output-on-failure -j $(JOBS) -L unit

build-test:
	@./tools/install-test-packages $(TEST_PACKAGES)
	cmake -S . -B build/tests -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCVRISK_WERROR=ON
	cmake --build build/tests -j $(JOBS)
	cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCVRISK_WERROR=ON -DCVRISK_SANITIZE=ON
	cmake --build build/asan --target cvrisk_tests -j $(JOBS)

# Bytes per screen, time to the first frame, memory and idle CPU of cvrisk against an ncurses
# reference drawing the same screens; a table, not a pass or fail.
bench:
	@./tools/install-test-packages $(BENCH_PACKAGES)
	cmake -S . -B build/bench $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DCVRISK_TESTS=OFF -DCVRISK_BENCH=ON
	cmake --build build/bench --target cvrisk ncurses_reference -j $(JOBS)
	python3 tools/bench/bench.py build/bench/cvrisk build/bench/ncurses_reference

# Every one of the 2^32 single-precision bit patterns; takes minutes on all cores.
check-all-numbers:
	cmake -S . -B build $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DCVRISK_TESTS=OFF
	cmake --build build --target number_text_check -j $(JOBS)
	./build/number_text_check --all

clean:
	rm -rf build
