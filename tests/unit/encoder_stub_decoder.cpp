// What the compressor writes, restored by the stub's own data pass: every level, plain and
// garbled, gives "OK   " and leaves the stream exactly on the bytes behind the entry.
#include "pack/encoder.h"

#include "common/crc32.h"
#include "common/format.h"
#include "common/state.h"
#include "decode/data_pass.h"
#include "platform/platform.h"
#include "tests/support/run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace
{

// Carries one packed entry into the child process, where its fields are copied into the global
// header and options. It is passed as a void pointer, so the object must stay alive until
// run_in_child returns.
struct Entry {
    std::string path;
    int level;
    int32_t compressed_size;
    int32_t original_size;
    uint32_t crc;
    const char *password; // empty for a plain entry
    uint8_t modifier;
};

// The fixed seed gives the same bytes on every run. Repeated sentences mixed with pseudo-random
// runs offer both long matches and data that hardly packs. The size is tested before each append,
// so the result may pass 200000 by up to 39 bytes.
std::string mixed_data()
{
    std::string s;
    uint32_t seed = 5;
    while (s.size() < 200000) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of a generator modulo 2^32 repeat after short periods, so the choice is
        // made from bit 20 upwards.
        if ((seed >> 20) % 3 == 0) {
            s += "the window holds twenty-six kilobytes; ";
        } else {
            for (int i = 0; i < 40; i++) {
                seed = seed * 1103515245u + 12345u;
                s.push_back((char)(seed >> 24));
            }
        }
    }
    return s;
}

TEST(EncoderStubDecoder, EveryLevelTestsOkAndEndsOnTheNextBytes)
{
    TempDir dir;
    std::string data = mixed_data();
    crc_build_table();
    uint32_t crc = ~crc32_update(0xFFFFFFFFu, data.data(), data.size());
    struct Variant {
        const char *password;
        uint8_t modifier;
    } variants[] = {{"", 0}, {"k", 0x33}, {"pw3", 0xC1}};
    for (int level = 1; level <= 3; level++) {
        for (const Variant &v : variants) {
            SCOPED_TRACE("level " + std::to_string(level) + ", password '" + v.password + "'");
            std::string packed = kovpack::compress(data, level);
            if (*v.password)
                kovpack::garble(packed, v.password, v.modifier);
            // The size is taken after garbling and leaves out the four bytes of "NEXT", so the
            // decoder has to stop by compressed_size and not at the end of the file.
            Entry e{dir.file("entry"), level,     (int32_t)packed.size(), (int32_t)data.size(), crc,
                    v.password,        v.modifier};
            write_file(e.path, packed + "NEXT");
            RunResult r = run_in_child(
                [](void *arg) {
                    Entry *en = (Entry *)arg;
                    reset_run_state();
                    crc_build_table();
                    banner_shown = true;
                    options.no_indicator = true;
                    options.garble_password = en->password;
                    archive.file = fs_open(en->path.c_str(), "rb");
                    header.method = (uint16_t)en->level;
                    header.file_type = KOV_TYPE_BINARY;
                    header.compressed_size = en->compressed_size;
                    header.original_size = en->original_size;
                    header.file_crc = en->crc;
                    header.is_garbled = *en->password != 0;
                    header.garble_modifier = en->modifier;
                    run_data_pass();
                    char next[4] = {0};
                    // Reading goes on from where run_data_pass left the stream. One byte too many
                    // or too few spoils this comparison, and exit code 3 tells that apart from a
                    // wrong verdict text.
                    if (fs_read(archive.file, next, 4) != 4 || memcmp(next, "NEXT", 4) != 0)
                        _exit(3);
                },
                &e);
            EXPECT_EQ(r.code, 0);
            EXPECT_EQ(r.out, "OK   \n");
        }
    }
}

} // namespace
