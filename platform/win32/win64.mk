# The Windows stub: the same sources as the host's kovsfx, with platform/win32/ in place of
# platform/posix/, cross-compiled by mingw-w64 into a static console program.
#   make -f platform/win32/win64.mk BUILD=build    ->  build/kovsfx-win64.exe
# The display program is built beside it as build/win64/KOV$DISP.EXE, and the wine suite's
# child program that stays until it is ended as build/win64/tests/LINGER.EXE.
BUILD ?= build
MAX_FILE_SIZE ?= 131072
CXX := x86_64-w64-mingw32-g++
OUT := $(BUILD)/win64
EXE := $(BUILD)/kovsfx-win64.exe
DISPLAY := $(OUT)/KOV$$DISP.EXE
# A child program that stays until it is ended, for the wine suite's breaks.
LINGER := $(OUT)/tests/LINGER.EXE

# The stub's sources as every platform has them (stub_sources.list), what the hosted
# platforms share (platform/hosted/), and Windows' own.
SOURCES := $(wildcard $(shell grep -v '^\#' stub_sources.list)) $(wildcard platform/hosted/*.cpp) \
  $(wildcard platform/win32/*.cpp)
OBJECTS := $(patsubst %.cpp,$(OUT)/%.o,$(SOURCES))

# The project's version, written once in CMakeLists.txt.
VERSION := $(shell sed -n '/^project/s/.* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
CXXFLAGS := -std=c++17 -Os -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables \
  -ffunction-sections -DUNICODE -D_UNICODE -D_WIN32_WINNT=0x0600 \
  -Wall -Wextra -Wshadow -Werror -Wno-missing-field-initializers -DKOV_VERSION='"$(VERSION)"' \
  -I. -MMD -MP
# The digest seal's section last in the file (platform/win32/seal.ld).
SEAL_SCRIPT := platform/win32/seal.ld
LDFLAGS := -static -s -Wl,--gc-sections -Wl,-T,$(SEAL_SCRIPT)

# The tool that seals the linked stub (pack/stub_seal.h), built for this machine.
SEAL := $(OUT)/host/kovseal
SEAL_SOURCES := pack/seal/kovseal.cpp pack/stub_seal.cpp pack/inputs.cpp security/digest.cpp common/crc32.cpp \
  common/crc32_fast.cpp

.PHONY: all
all: $(EXE) $(DISPLAY) $(LINGER)

$(EXE): $(OBJECTS) $(SEAL) $(SEAL_SCRIPT)
	@mkdir -p $(dir $@)
	@$(CXX) $(CXXFLAGS) $(LDFLAGS) $(OBJECTS) -o $@.tmp
	@$(SEAL) $@.tmp
	@size=$$(stat -c %s $@.tmp); if [ $$size -gt $(MAX_FILE_SIZE) ]; then \
	  echo "$@: $$size bytes, over the limit of $(MAX_FILE_SIZE)"; rm -f $@.tmp; exit 1; fi
	@mv $@.tmp $@
	@echo "$@: $$(stat -c %s $@) bytes (limit $(MAX_FILE_SIZE))"

$(DISPLAY): display/display.cpp platform/win32/display/terminal.cpp display/terminal.h \
  platform/win32/win64.mk
	@mkdir -p $(dir $@)
	@$(CXX) -std=c++17 -O2 -Wall -Wextra -Werror -municode -static -s -I. \
	  -DKOV_VERSION='"$(VERSION)"' display/display.cpp platform/win32/display/terminal.cpp -o '$@'

$(SEAL): $(SEAL_SOURCES) platform/win32/win64.mk
	@mkdir -p $(dir $@)
	@g++ -std=c++17 -O2 -Wall -Wextra -Werror -I. $(SEAL_SOURCES) -o $@

$(LINGER): tests/win64/linger.cpp platform/win32/win64.mk
	@mkdir -p $(dir $@)
	@$(CXX) -O2 -Wall -Wextra -Werror -static -s $< -o $@

$(OUT)/%.o: %.cpp platform/win32/win64.mk
	@mkdir -p $(dir $@)
	@$(CXX) $(CXXFLAGS) -c $< -o $@

-include $(OBJECTS:.o=.d)
