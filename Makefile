# Set-up, build and test in one place; every target does the set-up it needs on a fresh machine.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all setup configure build test demo bench package model clean

all: build

setup:
	@bash scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Tests reach loopback hosts only (the HTTP client refuses any other).
test: build
	@cd $(BUILD) && ZAVO_LOOPBACK_ONLY=1 ctest --output-on-failure -j $(JOBS)

demo: build
	@bash scripts/demo.sh $(BUILD)

bench: build
	@cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	@bash scripts/bench.sh $(BUILD)

# The archive a person installs from: Zavo.app and install.sh.
package: build
	@bash scripts/package.sh $(BUILD)

# The shipped model, made from Debian's public text: corpus, training (about 75 minutes on 8
# threads), export and check; installs it into data/models/.
model: configure
	@bash scripts/setup.sh model
	@bash scripts/model.sh $(BUILD)

clean:
	@rm -rf $(BUILD)
