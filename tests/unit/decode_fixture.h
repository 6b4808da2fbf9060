// Runs one entry's data pass in a child process on data placed in a temporary file, and
// builds the blocks of hand-made compressed streams.
#ifndef KOV_TESTS_UNIT_DECODE_FIXTURE_H
#define KOV_TESTS_UNIT_DECODE_FIXTURE_H

#include "tests/support/bitwriter.h"
#include "tests/support/run.h"

#include "common/crc32.h"
#include "common/format.h"
#include "common/state.h"
#include "decode/data_pass.h"
#include "platform/platform.h"

#include <stdio.h>
#include <sys/stat.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <queue>
#include <set>
#include <string>
#include <vector>

// ---- streams ---------------------------------------------------------------------------

// One symbol of a stream: a literal byte, or a match of 3 to 256 bytes at a distance.
struct Token {
    int symbol; // 0-255 literal, 256-509 match length + 253
    int distance;
};
inline Token lit(int byte)
{
    return {byte, 0};
}
inline Token match(int length, int distance)
{
    return {length + 253, distance};
}

inline int distance_symbol(int d)
{
    int j = 0;
    while ((d >> j) != 0)
        j++;
    return j; // 0 for 0; else 2^(j-1) <= d < 2^j
}

// Lengths of a complete code over the used symbols: a code of one symbol is none (it is
// written as a section with a count of 0).
inline std::vector<int> complete_lengths(int symbol_count, const std::set<int> &used)
{
    std::vector<int> lengths(symbol_count, 0);
    int k = (int)used.size();
    int bits = 0;
    while ((1 << bits) < k)
        bits++;
    int shorter = (1 << bits) - k;
    for (int s : used)
        lengths[s] = shorter-- > 0 ? bits - 1 : bits;
    return lengths;
}

// Lengths of a Huffman code over the symbols' counts (at least two used), so that rare symbols
// get long codes; a balanced code where the Huffman code would run past 16 bits.
inline std::vector<int> frequency_lengths(const std::vector<size_t> &counts)
{
    typedef std::pair<size_t, int> Weight; // count, node
    std::priority_queue<Weight, std::vector<Weight>, std::greater<Weight>> queue;
    std::vector<int> parent;
    std::set<int> used;
    for (size_t s = 0; s < counts.size(); s++) {
        if (counts[s]) {
            queue.push({counts[s], (int)parent.size()});
            parent.push_back(-1);
            used.insert((int)s);
        }
    }
    while (queue.size() > 1) {
        Weight a = queue.top();
        queue.pop();
        Weight b = queue.top();
        queue.pop();
        parent[(size_t)a.second] = parent[(size_t)b.second] = (int)parent.size();
        queue.push({a.first + b.first, (int)parent.size()});
        parent.push_back(-1);
    }
    std::vector<int> lengths(counts.size(), 0);
    int leaf = 0;
    for (int s : used) {
        int depth = 0;
        for (int n = leaf++; parent[(size_t)n] >= 0; n = parent[(size_t)n])
            depth++;
        if (depth > 16)
            return complete_lengths((int)counts.size(), used);
        lengths[(size_t)s] = depth;
    }
    return lengths;
}

inline std::vector<int> trimmed(std::vector<int> v)
{
    while (!v.empty() && v.back() == 0)
        v.pop_back();
    return v;
}

// Writes one block: its header (count, code-length code, literal/length code, distance
// code) and its symbols. count is the stored 16-bit count (0 stands for 65,536). The
// literal/length code is balanced, or with by_frequency a Huffman code of the block's symbols.
inline void put_block(BitWriter &w, const std::vector<Token> &tokens, int count = -1,
                      bool by_frequency = false)
{
    std::set<int> syms, dists;
    std::vector<size_t> counts(510, 0);
    for (const Token &t : tokens) {
        syms.insert(t.symbol);
        counts[(size_t)t.symbol]++;
        if (t.symbol >= 256)
            dists.insert(distance_symbol(t.distance));
    }
    w.put(count >= 0 ? (uint32_t)count : (uint32_t)tokens.size(), 16);

    std::vector<int> lit_lengths =
        by_frequency && syms.size() > 1 ? frequency_lengths(counts) : complete_lengths(510, syms);
    std::set<int> cl_used;
    for (int len : trimmed(lit_lengths))
        cl_used.insert(len == 0 ? 0 : len + 2);
    std::vector<int> cl_lengths = complete_lengths(19, cl_used);
    if (cl_used.size() <= 1) {
        w.put(0, 5);
        w.put(cl_used.empty() ? 0 : (uint32_t)*cl_used.begin(), 5);
    } else {
        put_aux_lengths(w, trimmed(cl_lengths), 3);
    }
    Code cl(cl_lengths);
    if (syms.size() == 1) {
        w.put(0, 9);
        w.put((uint32_t)*syms.begin(), 9);
    } else {
        put_symbol_lengths(w, cl, trimmed(lit_lengths));
    }
    std::vector<int> dist_lengths = complete_lengths(17, dists);
    if (dists.size() <= 1) {
        w.put(0, 5);
        w.put(dists.empty() ? 0 : (uint32_t)*dists.begin(), 5);
    } else {
        put_aux_lengths(w, trimmed(dist_lengths), -1);
    }
    Code litc(lit_lengths), distc(dist_lengths);
    for (const Token &t : tokens) {
        if (syms.size() > 1)
            litc.put(w, t.symbol);
        if (t.symbol < 256)
            continue;
        int j = distance_symbol(t.distance);
        if (dists.size() > 1)
            distc.put(w, j);
        if (j > 1)
            w.put((uint32_t)(t.distance - (1 << (j - 1))), j - 1);
    }
}

// What the tokens mean, byte after byte, after the given earlier output.
inline std::string expand(const std::vector<Token> &tokens, std::string out = "")
{
    for (const Token &t : tokens) {
        if (t.symbol < 256) {
            out.push_back((char)t.symbol);
            continue;
        }
        for (int i = 0; i < t.symbol - 253; i++)
            out.push_back(out[out.size() - t.distance - 1]);
    }
    return out;
}

inline uint32_t crc_of(const std::string &s)
{
    crc_build_table();
    return ~crc32_update(0xFFFFFFFFu, s.data(), s.size());
}

// ---- running a data pass ---------------------------------------------------------------

struct EntryCase {
    std::string data;             // the entry's data in the file
    std::string behind = "NEXT";  // bytes after the data
    int32_t compressed_size = -1; // -1: the data's size
    int method = 1;
    int32_t original_size = 0;
    uint32_t file_crc = 0;
    uint16_t file_type = KOV_TYPE_BINARY;
    uint8_t host_os = 0;
    bool garbled = false;
    uint8_t modifier = 0;
    std::string password;   // given with switch g when not empty
    bool write_file = true; // through an output file, else as in a test
    bool long_messages = false;
    bool display_program = false; // the progress values go to a fake display program
    std::string name = "FILE.BIN";
    bool test_entry = false; // test_entry instead of run_data_pass
    int passes = 1;          // data passes of the same entry one after the other
};

struct EntryOutcome {
    std::string console;
    int code = -1;
    std::string written;  // the output file
    long position = -1;   // where the stream stands after the (last) pass
    long left = -1;       // compressed_size after the (last) pass
    std::string progress; // "total done left" lines of the display program
};

struct DecodeRun {
    const EntryCase *c;
    std::string dir;
};

inline void decode_run_child(void *arg)
{
    DecodeRun *r = (DecodeRun *)arg;
    const EntryCase &c = *r->c;
    if (chdir(r->dir.c_str()) != 0)
        _exit(120);
    reset_run_state();
    crc_build_table();
    banner_shown = true;
    long_names_in_use = true;
    options.no_indicator = !c.display_program;
    options.display_program = c.display_program;
    options.long_messages = c.long_messages;
    options.unscramble = !c.password.empty();
    options.garble_password = strdup(c.password.c_str());
    process_mode = MODE_TEST;
    archive.file = fs_open((r->dir + "/archive").c_str(), "rb");
    strcpy(header.entry_name, c.name.c_str());
    long pos = 0;
    for (int pass = 0; pass < c.passes; pass++) {
        header.method = (uint16_t)c.method;
        header.compressed_size =
            c.compressed_size >= 0 ? c.compressed_size : (int32_t)c.data.size();
        header.original_size = c.original_size;
        header.file_crc = c.file_crc;
        header.file_type = c.file_type;
        header.host_os = c.host_os;
        header.is_garbled = c.garbled;
        header.garble_modifier = c.modifier;
        fs_seek(archive.file, pos, 0);
        output_file = c.write_file ? fs_open((r->dir + "/out").c_str(), "wb") : nullptr;
        if (c.test_entry)
            test_entry();
        else
            run_data_pass();
        if (output_file)
            fs_close(output_file);
        output_file = nullptr;
    }
    FILE *f = fopen((r->dir + "/state").c_str(), "w");
    fprintf(f, "%ld %ld\n", fs_tell(archive.file), (long)header.compressed_size);
    fclose(f);
}

inline EntryOutcome run_entry(const EntryCase &c)
{
    TempDir dir;
    write_file(dir.file("archive"), c.data + c.behind);
    if (c.display_program) {
        write_file(dir.file("KOV$DISP.EXE"), "#!/bin/sh\necho \"$3 $4 $5\" >> progress\n");
        chmod(dir.file("KOV$DISP.EXE").c_str(), 0755);
    }
    DecodeRun r{&c, dir.path};
    RunResult res = run_in_child(decode_run_child, &r);
    EntryOutcome o;
    o.console = res.out;
    o.code = res.code;
    o.written = read_file(dir.file("out"));
    o.progress = read_file(dir.file("progress"));
    std::string state = read_file(dir.file("state"));
    if (!state.empty())
        sscanf(state.c_str(), "%ld %ld", &o.position, &o.left);
    return o;
}

#endif
