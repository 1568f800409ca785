# Thin wrapper around CMake; everything real lives in CMakeLists.txt.
BUILD      ?= build
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
PREFIX     ?= /usr/local

.PHONY: all programs test demo install deb test-sanitize test-clang test-arm test-cluster fuzz fuzz-smoke bench clean

# Configures $(BUILD) with the settings given ($1 adds some). CMake leaves
# its cache behind even when configuring fails, and would then take the
# folder for configured: a failed configure removes it, so that the next
# make configures again.
configure = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS) $(1) \
	|| { rm -f $(BUILD)/CMakeCache.txt $(BUILD)/Makefile; exit 1; }

all: $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS)

$(BUILD)/Makefile:
	$(call configure)

# Kestrow and Sellwyn only.
programs: $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS) --target Kestrow Sellwyn

test:
	$(call configure,-DTESTS=ON)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: programs
	bash examples/run_demo.sh $(BUILD)

# Installs into $(DESTDIR)$(PREFIX): bin/Kestrow, bin/Sellwyn and their pages
# in share/man/man1. The paths reach the shell as single-quoted words, so
# spaces, quotes and dollar signs in them stay part of the path.
quote = '$(subst ','\'',$(1))'

install: programs
	DESTDIR=$(call quote,$(DESTDIR)) cmake --install $(call quote,$(BUILD)) --prefix $(call quote,$(PREFIX))

test-sanitize:
	$(MAKE) test BUILD=build-sanitize CMAKE_ARGS="-DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON"

# The whole suite built with clang in a folder of its own.
test-clang:
	$(MAKE) test BUILD=build-clang CMAKE_ARGS="-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++"

# 64-bit ARM: cross-compiled with g++-aarch64-linux-gnu (GoogleTest too, from
# the googletest source package), the whole suite run under qemu-aarch64 user
# emulation, then whole runs compared byte for byte with the x86-64 build.
ARM_BUILD     ?= build-arm
ARM_TOOLCHAIN := $(CURDIR)/cmake/aarch64-linux-gnu.cmake
ARM_GTEST     := $(abspath $(ARM_BUILD))/googletest

test-arm: all
	cmake -S /usr/src/googletest -B $(ARM_BUILD)/googletest-build -DCMAKE_TOOLCHAIN_FILE=$(ARM_TOOLCHAIN) \
	  -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX=$(ARM_GTEST)
	cmake --build $(ARM_BUILD)/googletest-build -j $(JOBS) --target install
	cmake -S . -B $(ARM_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(ARM_TOOLCHAIN) -DCMAKE_BUILD_TYPE=Release \
	  -DTESTS=ON -DGTest_DIR=$(ARM_GTEST)/lib/cmake/GTest
	cmake --build $(ARM_BUILD) -j $(JOBS)
	cd $(ARM_BUILD) && ctest --output-on-failure -j $(JOBS)
	bash tests/arm/compare_with_x86.sh $(BUILD) $(ARM_BUILD)

# The sharded-run workflow (workflow/) through a one-node SLURM cluster that
# is started for the test and stopped after it; installs snakemake, SLURM and
# munge when they are missing.
test-cluster: all
	bash tests/cluster/run_on_slurm.sh $(BUILD)

# libFuzzer targets, built with clang in their own folder; each runs for
# FUZZ_SECONDS, all side by side.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 300

fuzz:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DFUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_alignment fuzz_starting_tree fuzz_sellwyn
	bash fuzz/run_fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

fuzz-smoke:
	$(MAKE) fuzz FUZZ_SECONDS=20

# The kernel benchmark also times the tests' emulated 512-bit kernels.
bench:
	$(call configure,-DBENCH=ON -DTESTS=ON)
	cmake --build $(BUILD) -j $(JOBS)
	bash bench/run_bench.sh $(BUILD)

# The Debian package, built by dpkg-buildpackage from a copy of the sources
# and left in DEB_DIR; as root, first installs what the build needs.
DEB_DIR ?= $(BUILD)/deb

deb:
	bash packaging/make_deb.sh "$(DEB_DIR)" $(JOBS)

clean:
	rm -rf build build-sanitize build-clang build-arm
