// Canonical Huffman codes: the decode tables built from a set of code lengths, and the lookup
// of one symbol through them.
//
// A table of 2^table_bits slots gives, for the next table_bits bits of the stream, the symbol
// whose code they begin together with the code's length, so that a decoder takes both with one
// load; a code longer than the table continues from its slot into the shared tree nodes (a slot
// or branch below symbol_count is a symbol, anything else a node).
#ifndef KOV_DECODE_CODE_TABLE_H
#define KOV_DECODE_CODE_TABLE_H

#include "common/format.h"

#include <stdint.h>

enum { NODE_COUNT = 2 * KOV_LITLEN_SYMBOLS - 1 }; // tree nodes: enough for the largest code
// The slot of a code that fits the table: the symbol in bits 0-11, the code's length (1 or
// more) in bits 12-15. A slot of SLOT_SYMBOL_MASK or below holds a node, or a symbol of no bits
// at all (a set of one symbol, filled in by the block reader).
enum { SLOT_LENGTH_SHIFT = 12, SLOT_SYMBOL_MASK = (1 << SLOT_LENGTH_SHIFT) - 1 };
static_assert(NODE_COUNT == 1019, "a full binary tree over 510 leaves has 1019 nodes");

// The tree nodes behind a table.
struct CodeNodes {
    uint16_t zero_branch[NODE_COUNT];
    uint16_t one_branch[NODE_COUNT];
};

// Builds the table for symbol_count lengths (0 = unused, at most KOV_MAX_CODE_LENGTH) into
// table and nodes; table_limit caps the slots the short codes may fill. Returns 0, or -1 when
// the lengths do not form a complete code (the table is then partly written). A set of no
// lengths at all leaves the table as it was.
int make_decode_table(int symbol_count, const uint8_t *lengths, int table_bits, uint16_t *table,
                      int table_limit, CodeNodes *nodes);

// The stub's nodes, shared by all its tables.
extern CodeNodes code_nodes;
// make_decode_table into code_nodes; inconsistent lengths end the run (bad_file_data).
void build_decode_table(int symbol_count, const uint8_t *lengths, int table_bits, uint16_t *table,
                        int table_limit);
// Looks a symbol up in a table built by build_decode_table and consumes its code; returns it.
unsigned lookup_symbol(const uint16_t *table, unsigned symbol_count, int table_bits,
                       const uint8_t *lengths);
// The symbol and code length of a table's slot; true where the slot leads to longer codes or
// holds a symbol of no bits (the exact lookup). lookup_symbol decodes the same for every slot.
static inline bool direct_symbol(const uint16_t *table, unsigned slot, unsigned *sym, unsigned *len)
{
    unsigned e = table[slot];
    *sym = e & SLOT_SYMBOL_MASK;
    *len = e >> SLOT_LENGTH_SHIFT;
    return e <= SLOT_SYMBOL_MASK;
}

#endif
