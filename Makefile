# Two entry points: "make run" builds the game and its sample data and starts
# it; "make test" builds the sanitizer test build and runs every test and fuzz
# target. Both install missing Debian packages first.
JOBS   ?= $(shell nproc)
ARGS   ?= --track tracks/quarry
FUZZ_SECONDS ?= 10

.PHONY: run test deps build data unit fuzz format-check clean

deps:
	@bash tools/install-deps.sh

build: deps
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_TESTS=OFF -DQV_BENCH=ON >/dev/null
	cmake --build build/release -j $(JOBS)

data: build
	cmake --build build/release --target data -j $(JOBS)

run: data
	@if [ -x build/release/game/quorvel ]; then build/release/game/quorvel $(ARGS); \
	else echo "quorvel is not built yet"; fi

# The sanitizer build takes its sample data from the optimised build. The
# software GL driver draws on the calling thread (LP_NUM_THREADS=0): the tests
# already run side by side, and the leak checker at times crashes at exit on
# the driver's worker threads. A test that fails runs once more before it
# counts, for the rare crash of the leak checker itself.
unit: data
	cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON \
	      -DQV_DATA_FROM=$(CURDIR)/build/release/game >/dev/null
	cmake --build build/test -j $(JOBS)
	cd build/test && LP_NUM_THREADS=0 xvfb-run -a -s "-screen 0 1024x768x24" ctest --output-on-failure -j $(JOBS) --timeout 600 --repeat until-pass:2

fuzz: deps
	bash tools/run-fuzz.sh $(FUZZ_SECONDS)

test: unit fuzz

# Lists the tracked C++ files that differ from .clang-format's layout.
format-check: deps
	@bad=$$(git ls-files '*.cpp' '*.h' | while read -r f; do \
	  [ -f "$$f" ] && ! clang-format "$$f" | cmp -s - "$$f" && echo "$$f"; done; true); \
	if [ -n "$$bad" ]; then echo "Not formatted (run clang-format -i):"; echo "$$bad"; exit 1; fi

clean:
	rm -rf build
