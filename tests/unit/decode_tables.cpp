// The table builder: which length sets it takes, what it builds, and how it refuses the rest.
#include "decode/code_table.h"

#include "common/state.h"
#include "tests/support/run.h"

#include <gtest/gtest.h>

#include <string.h>
#include <time.h>

#include <vector>

namespace
{

// Checks the decode-table builder through its two entries. make_decode_table reports acceptance as
// 0 or refusal as -1, so a table of BuildCase rows goes through it in-process. build_decode_table
// ends the run on a bad set, so the refusal tests call it through run_in_child and compare exit
// code and output. The remaining tests give it sets it takes and read the slots, and for long
// codes the shared code_nodes, directly.
struct BuildCase {
    const char *name;
    std::vector<uint8_t> lengths; // the rest of the symbols have length 0
    int symbol_count;
    int table_bits;
    bool accepted;
};

// The static arrays outlive the call, so the lengths are cleared first or a longer set from an
// earlier row would leak into this one. The table has room for table_bits up to 12.
int make_table(const BuildCase &c, CodeNodes *nodes)
{
    static uint8_t lengths[KOV_LITLEN_SYMBOLS];
    static uint16_t table[1 << 12];
    memset(lengths, 0, sizeof lengths);
    for (size_t i = 0; i < c.lengths.size(); i++)
        lengths[i] = c.lengths[i];
    return make_decode_table(c.symbol_count, lengths, c.table_bits, table, 1 << c.table_bits,
                             nodes);
}

TEST(DecodeTables, AcceptsExactlyTheSetsThatFillTheCodeSpace)
{
    // A code of length n takes 65536 >> n of the 16-bit code space, and a full set adds up to
    // 65536. {2, 2, 2} reaches only 49152, while {1, 1, 1, 1} and {1, 1, 1, 2, 2} both reach
    // 131072, which is 0 again in 16 bits. The set ending in 17, 17 would add up exactly, so only
    // the length limit can refuse it.
    const BuildCase cases[] = {
        {"one symbol of length 1", {1}, 19, 8, false},
        {"two symbols of length 1", {1, 1}, 19, 8, true},
        {"no lengths at all", {}, 19, 8, true},
        {"four of length 1 wrap the sum, the third passes the table", {1, 1, 1, 1}, 19, 8, false},
        {"1,1,1,2,2 wraps the sum as well", {1, 1, 1, 2, 2}, 19, 8, false},
        {"a complete code with codes longer than the table",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16},
         19,
         8,
         true},
        {"an incomplete code", {2, 2, 2}, 19, 8, false},
        {"a length above 16",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 17},
         19,
         8,
         false},
        {"the literal table with 16-bit codes",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16},
         510,
         12,
         true},
    };
    static CodeNodes nodes;
    for (const BuildCase &c : cases)
        EXPECT_EQ(make_table(c, &nodes), c.accepted ? 0 : -1) << c.name;
}

struct BuildRun {
    const BuildCase *c;
    bool garbled;
};

void build_in_child(void *arg)
{
    BuildRun *r = (BuildRun *)arg;
    // The reset comes first, so that the two settings after it are the ones the build sees.
    reset_run_state();
    banner_shown = true;
    header.is_garbled = r->garbled;
    static uint8_t lengths[KOV_LITLEN_SYMBOLS];
    static uint16_t table[1 << 12];
    memset(lengths, 0, sizeof lengths);
    for (size_t i = 0; i < r->c->lengths.size(); i++)
        lengths[i] = r->c->lengths[i];
    build_decode_table(r->c->symbol_count, lengths, r->c->table_bits, table, 1 << r->c->table_bits);
}

TEST(DecodeTables, RefusedSetEndsTheRunWithBadFileData)
{
    BuildCase c{"an incomplete code", {2, 2, 2}, 19, 8, false};
    BuildRun r{&c, false};
    RunResult res = run_in_child(build_in_child, &r);
    EXPECT_EQ(res.code, 1);
    EXPECT_EQ(res.out, "\nBad file data\n");
}

TEST(DecodeTables, GarbledEntryFailsAfterAPause)
{
    BuildCase c{"one symbol of length 1", {1}, 19, 8, false};
    BuildRun r{&c, true};
    time_t before = time(nullptr);
    RunResult res = run_in_child(build_in_child, &r);
    // Both readings are whole seconds, so the difference can be almost one second off the real
    // time. It spans the child's whole run.
    EXPECT_GE(time(nullptr) - before, 4);
    EXPECT_EQ(res.code, 1);
    EXPECT_EQ(res.out, "\nBad file data or bad password\n");
}

TEST(DecodeTables, ShortCodesFillTheirRangesInSymbolOrder)
{
    uint8_t lengths[19] = {0};
    // Symbol 9 is set before 2 here, but among equal lengths the lower symbol gets the lower code.
    lengths[4] = 1;
    lengths[9] = 2;
    lengths[2] = 2;
    uint16_t table[256];
    build_decode_table(19, lengths, 8, table, 256);
    // Symbol 4 (code 0) takes the first half, then 2 (10) and 9 (11) a quarter each, each slot
    // with its code's length.
    const unsigned four = 4 | 1 << SLOT_LENGTH_SHIFT, two = 2 | 2 << SLOT_LENGTH_SHIFT,
                   nine = 9 | 2 << SLOT_LENGTH_SHIFT;
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(table[i], i < 128 ? four : i < 192 ? two : nine) << i;
}

TEST(DecodeTables, EmptySetLeavesTheTableAsItWas)
{
    uint8_t lengths[19] = {0};
    uint16_t table[256];
    // The values 1000 to 1255 are all different, so a cleared or overwritten slot would show.
    for (int i = 0; i < 256; i++)
        table[i] = (uint16_t)(1000 + i);
    build_decode_table(19, lengths, 8, table, 256);
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(table[i], 1000 + i);
}

TEST(DecodeTables, SixteenBitCodeWalksFourNodesFromTheTwelveBitTable)
{
    // Lengths 1..15 and two of 16: symbols 100 and 101 get the codes 0xFFFE and 0xFFFF.
    static uint8_t lengths[510];
    memset(lengths, 0, sizeof lengths);
    // Symbol n gets length n, so symbol 1 holds the lower 2048 of the 4096 slots and symbol 2
    // starts at 2048.
    for (int len = 1; len <= 15; len++)
        lengths[len] = (uint8_t)len;
    lengths[100] = 16;
    lengths[101] = 16;
    static uint16_t table[4096];
    build_decode_table(510, lengths, 12, table, 4096);
    EXPECT_EQ(table[0], 1 | 1 << SLOT_LENGTH_SHIFT);
    EXPECT_EQ(table[2047], 1 | 1 << SLOT_LENGTH_SHIFT);
    EXPECT_EQ(table[2048], 2 | 2 << SLOT_LENGTH_SHIFT);
    for (unsigned code : {0xFFFEu, 0xFFFFu}) {
        unsigned j = table[code >> 4];
        int steps = 0;
        // Both codes share slot 0xFFF, which holds a node number. Numbers from 510 up are nodes,
        // lower ones are symbols. The low four bits choose the branches from mask 8 down to 1:
        // 0xFFFE goes one, one, one, zero and ends at symbol 100.
        for (unsigned mask = 8; j >= 510; mask >>= 1, steps++)
            j = (code & mask) ? code_nodes.one_branch[j] : code_nodes.zero_branch[j];
        EXPECT_EQ(steps, 4);
        EXPECT_EQ(j, code == 0xFFFEu ? 100u : 101u);
    }
}

} // namespace
