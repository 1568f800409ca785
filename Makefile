# Thin wrapper around CMake; everything real lives in CMakeLists.txt.
BUILD      ?= build
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all test demo test-sanitize bench clean

all: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS)

test: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: all
	bash examples/run_demo.sh $(BUILD)

test-sanitize:
	$(MAKE) test BUILD=build-sanitize CMAKE_ARGS="-DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON"

bench: all
	bash bench/run_bench.sh $(BUILD)

clean:
	rm -rf build build-sanitize
