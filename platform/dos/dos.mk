# The MS-DOS build of the stub: the same sources as the host's kovsfx, with platform/dos/ in
# place of platform/posix/, compiled by g++ -m16 into a small-model MZ executable.
#   make -f platform/dos/dos.mk BUILD=build        ->  build/KOVSFX.EXE
# STACK_PROBE=1 builds a variant that reports the deepest stack use at exit.
BUILD ?= build
MAX_FILE_SIZE ?= 30000
LTO ?= -flto
STACK_SIZE ?= 4096
CXX ?= g++
LD ?= ld
OBJCOPY ?= objcopy

# No digest seal (pack/stub_seal.h): the stub's bytes are scarcer here than a signed file's
# start-up time.
ifeq ($(STACK_PROBE),1)
OUT := $(BUILD)/dos-stack
DEFS := -DKOV_FAR_WINDOW -DKOV_UNSEALED -DKOV_DOS_STACK_PROBE
else
OUT := $(BUILD)/dos
DEFS := -DKOV_FAR_WINDOW -DKOV_UNSEALED
endif
EXE := $(if $(filter 1,$(STACK_PROBE)),$(OUT)/KOVSFX.EXE,$(BUILD)/KOVSFX.EXE)

# The stub's sources as every platform has them (stub_sources.list), and DOS's own.
SOURCES := $(wildcard $(shell grep -v '^\#' stub_sources.list)) $(wildcard platform/dos/*.cpp)
OBJECTS := $(patsubst %.cpp,$(OUT)/%.o,$(SOURCES)) $(OUT)/platform/dos/crt0.o

GCC_INCLUDE := $(shell $(CXX) -print-file-name=include)
CXXFLAGS := -m16 -march=i386 -std=c++17 -Os $(LTO) -ffreestanding -fno-exceptions -fno-rtti \
  -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-pic -fno-pie -fno-stack-protector \
  -fcf-protection=none -fomit-frame-pointer -mregparm=3 -mpreferred-stack-boundary=2 \
  -mgeneral-regs-only -fno-threadsafe-statics -ffunction-sections -fdata-sections \
  -Wall -Wextra -Wshadow -Werror -Wno-missing-field-initializers \
  -nostdinc -isystem $(GCC_INCLUDE) -isystem platform/dos/include -I. $(DEFS) -MMD -MP
# GCC turns copy loops into calls of memcpy and memset: not inside them.
RUNTIME_FLAGS := -fno-builtin -fno-tree-loop-distribute-patterns
# The decoder, the CRC and the envelope digest, which run over every byte, at -Os; the rest,
# which runs once or once an entry, at -Oz where the compiler has it (smaller still).
HOT_SOURCES := decode/%.cpp common/crc32%.cpp security/digest.cpp
COLD_FLAGS := $(shell $(CXX) -Oz -x c++ -fsyntax-only /dev/null 2>/dev/null && echo -Oz)
LDFLAGS := -nostdlib -static -no-pie -Wl,--build-id=none,--gc-sections,--orphan-handling=error,--no-check-sections \
  -Wl,--defsym,STACK_SIZE=$(STACK_SIZE)

.PHONY: all
all: $(EXE)

LINK = $(CXX) $(CXXFLAGS) $(LDFLAGS) -T platform/dos/kovsfx.ld -Wl,-Map=$(OUT)/KOVSFX.map $(OBJECTS)

# A file that reaches the limit fails the link; a second link without the limit tells by how much.
$(EXE): $(OBJECTS) platform/dos/kovsfx.ld
	@mkdir -p $(dir $@)
	@$(LINK) -Wl,--defsym,MAX_FILE_SIZE=$(MAX_FILE_SIZE) -o $(OUT)/KOVSFX.elf || { \
	  $(LINK) -Wl,--defsym,MAX_FILE_SIZE=0x7FFFFFFF -o $(OUT)/oversize.elf && \
	  $(OBJCOPY) -O binary $(OUT)/oversize.elf $(OUT)/oversize.bin && \
	  echo "$@: $$(stat -c %s $(OUT)/oversize.bin) bytes, over the limit of $(MAX_FILE_SIZE)"; \
	  rm -f $(OUT)/oversize.elf $(OUT)/oversize.bin; exit 1; }
	$(OBJCOPY) -O binary $(OUT)/KOVSFX.elf $@.tmp
	@mv $@.tmp $@
	@echo "$@: $$(stat -c %s $@) bytes (limit $(MAX_FILE_SIZE))"

$(OUT)/platform/dos/runtime.o: platform/dos/runtime.cpp platform/dos/dos.mk
	@mkdir -p $(dir $@)
	$(CXX) $(CXXFLAGS) $(RUNTIME_FLAGS) -c $< -o $@

$(OUT)/%.o: %.cpp platform/dos/dos.mk
	@mkdir -p $(dir $@)
	$(CXX) $(CXXFLAGS) $(if $(filter $(HOT_SOURCES),$<),,$(COLD_FLAGS)) -c $< -o $@

$(OUT)/%.o: %.S
	@mkdir -p $(dir $@)
	$(CXX) -m16 -march=i386 -c $< -o $@

-include $(OBJECTS:.o=.d)
