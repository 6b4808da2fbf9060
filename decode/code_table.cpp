// The builder of the canonical Huffman decode tables and the lookup through them.
#include "decode/code_table.h"
#include "decode/bit_input.h"

#include <string.h>

CodeNodes code_nodes;

// Sets of few symbols leave most lengths 0 (unused), in long stretches: eight at a time.
static inline bool unused_eight(const uint8_t *lengths)
{
    uint64_t w;
    memcpy(&w, lengths, 8);
    return w == 0;
}

// The end of the group of eight lengths from g (the last group may be shorter), or g itself
// where all eight are unused.
static inline int group_end(const uint8_t *lengths, int g, int symbol_count)
{
    if (g + 8 > symbol_count)
        return symbol_count;
    return unused_eight(lengths + g) ? g : g + 8;
}

int make_decode_table(int symbol_count, const uint8_t *lengths, int table_bits, uint16_t *table,
                      int table_limit, CodeNodes *nodes)
{
    enum { MAX_LEN = KOV_MAX_CODE_LENGTH };
    uint16_t count[MAX_LEN + 1];
    uint16_t start[MAX_LEN + 2];
    uint16_t weight[MAX_LEN + 1];
    memset(count, 0, sizeof count);
    for (int g = 0; g < symbol_count; g += 8) {
        int end = group_end(lengths, g, symbol_count);
        for (int s = g; s < end; s++) {
            if (lengths[s] > MAX_LEN)
                return -1;
            count[lengths[s]]++;
        }
    }
    // Code values are 16-bit and wrap: a set fills the code space when start[17] comes to 0.
    start[1] = 0;
    for (int len = 1; len <= MAX_LEN; len++)
        start[len + 1] = (uint16_t)(start[len] + count[len] * (1u << (MAX_LEN - len)));
    if (start[MAX_LEN + 1] != 0)
        return -1;

    int shift = MAX_LEN - table_bits;
    for (int len = 1; len <= table_bits; len++) {
        start[len] = (uint16_t)(start[len] >> shift);
        weight[len] = (uint16_t)(1u << (table_bits - len));
    }
    for (int len = table_bits + 1; len <= MAX_LEN; len++)
        weight[len] = (uint16_t)(1u << (MAX_LEN - len));

    // Slots from here on are the roots of the longer codes; 0 marks one without a node yet.
    unsigned i = (unsigned)start[table_bits + 1] >> shift;
    if (i != 0) {
        unsigned size = 1u << table_bits;
        for (; i < size; i++)
            table[i] = 0;
    }

    unsigned next_node = (unsigned)symbol_count;
    unsigned mask = 1u << (MAX_LEN - 1 - table_bits);
    for (int g = 0; g < symbol_count; g += 8) {
        int end = group_end(lengths, g, symbol_count);
        for (int s = g; s < end; s++) {
            int len = lengths[s];
            if (len == 0)
                continue;
            uint16_t k = start[len];
            uint16_t next = (uint16_t)(k + weight[len]);
            if (len <= table_bits) {
                const uint16_t entry = (uint16_t)(s | len << SLOT_LENGTH_SHIFT);
                if (next > table_limit)
                    return -1;
                if (len + 3 <= table_bits) {
                    // Eight slots or more (a power of two): eight a store, sixteen a step.
                    uint16_t *p = table + k;
                    unsigned n = (unsigned)weight[len] >> 3;
                    if (n == 1) {
                        for (int q = 0; q < 8; q++)
                            p[q] = entry;
                    }
                    for (n >>= 1; n; n--, p += 16) {
                        for (int q = 0; q < 16; q++)
                            p[q] = entry;
                    }
                } else {
                    for (unsigned j = k; j < next; j++)
                        table[j] = entry;
                }
            } else {
                uint16_t *slot = &table[k >> shift];
                for (int r = len - table_bits; r > 0; r--) {
                    if (*slot == 0) {
                        if (next_node >= NODE_COUNT)
                            return -1;
                        nodes->zero_branch[next_node] = 0;
                        nodes->one_branch[next_node] = 0;
                        *slot = (uint16_t)next_node++;
                    }
                    if (*slot >= NODE_COUNT)
                        return -1;
                    slot = (k & mask) ? &nodes->one_branch[*slot] : &nodes->zero_branch[*slot];
                    k = (uint16_t)(k << 1);
                }
                *slot = (uint16_t)s;
            }
            start[len] = next;
        }
    }
    return 0;
}

void build_decode_table(int symbol_count, const uint8_t *lengths, int table_bits, uint16_t *table,
                        int table_limit)
{
    if (make_decode_table(symbol_count, lengths, table_bits, table, table_limit, &code_nodes) != 0)
        bad_file_data();
}

unsigned lookup_symbol(const uint16_t *table, unsigned symbol_count, int table_bits,
                       const uint8_t *lengths)
{
    unsigned look = peek_bits();
    unsigned j = table[look >> (KOV_MAX_CODE_LENGTH - table_bits)] & SLOT_SYMBOL_MASK;
    if (j >= symbol_count) {
        // Past the table's own bits the walk keeps taking zero branches; a walk longer than
        // there are nodes goes round in circles (only stale nodes of damaged data do that).
        unsigned mask = 1u << (KOV_MAX_CODE_LENGTH - 1 - table_bits);
        unsigned steps = 0;
        do {
            if (j >= NODE_COUNT || ++steps > NODE_COUNT)
                bad_file_data();
            j = (look & mask) ? code_nodes.one_branch[j] : code_nodes.zero_branch[j];
            mask >>= 1;
        } while (j >= symbol_count);
    }
    fill_bits(lengths[j]);
    return j;
}
