# Two entry points: "make run" builds the game and its sample data and starts
# it; "make test" builds the sanitizer test build and runs every test and fuzz
# target. Both install missing Debian packages first.
JOBS   ?= $(shell nproc)
ARGS   ?=
FUZZ_SECONDS ?= 10

.PHONY: run test deps build data unit fuzz clean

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

unit: deps
	cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON >/dev/null
	cmake --build build/test -j $(JOBS)
	cmake --build build/test --target data -j $(JOBS)
	cd build/test && xvfb-run -a -s "-screen 0 1024x768x24" ctest --output-on-failure -j $(JOBS) --timeout 600

fuzz: deps
	bash tools/run-fuzz.sh $(FUZZ_SECONDS)

test: unit fuzz

clean:
	rm -rf build
