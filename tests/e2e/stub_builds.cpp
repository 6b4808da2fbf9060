// The shipped native stubs, one per machine type built: static executables with nothing to
// load, within their size budgets, and the same end-to-end table on each (a stub of another
// machine type runs under qemu-user). A stub or emulator that is missing skips its row with
// the reason, unless KOV_REQUIRE_CROSS_STUBS is set (CI), where it fails.
#include "tests/e2e/sfx_fixture.h"

#include "pack/stub_image.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

using kovpack::ArchiveSpec;
using kovpack::EntrySpec;

namespace
{

struct StubBuild {
    const char *arch;
    std::string path;    // empty when this build has not made it
    uint16_t machine;    // ELF e_machine
    uint32_t size_limit; // bytes
    // The text has pages of its own in the file. aarch64 keeps the toolchain's layout (the
    // headers and read-only data in its executable segment): pages of their own at its 64 KiB
    // page size would pad the file by tens of KB.
    bool text_alone;
};

const StubBuild builds[] = {
    {"x86_64", KOVSFX_STATIC_X86_64_PATH, 62, 96 * 1024, true},
    {"aarch64", KOVSFX_STATIC_AARCH64_PATH, 183, 128 * 1024, false},
};

bool native_machine(const StubBuild &b)
{
    return std::string(b.arch) == KOV_NATIVE_ARCH;
}

// The emulator for a stub of another machine type, found on PATH; empty when there is none.
std::string emulator_for(const StubBuild &b)
{
    const char *path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (const std::string &name :
         {std::string("qemu-") + b.arch + "-static", std::string("qemu-") + b.arch}) {
        size_t start = 0;
        while (start <= dirs.size()) {
            size_t end = dirs.find(':', start);
            if (end == std::string::npos)
                end = dirs.size();
            std::string candidate = dirs.substr(start, end - start) + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0)
                return candidate;
            start = end + 1;
        }
    }
    return "";
}

uint64_t le(const std::string &s, size_t at, int n)
{
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; i--)
        v = (v << 8) | (uint8_t)s[at + i];
    return v;
}

const std::string stored_data(100, 'r');

// Text that compresses, in more than one window's worth, with matches near and far.
std::string compressible_data()
{
    std::string s;
    uint32_t x = 12345;
    while (s.size() < 200000) {
        x = x * 1103515245u + 12345u;
        s += "line " + std::to_string(s.size() % 997) + " of the sample, word " +
             std::to_string((x >> 16) % 50) + "\n";
    }
    return s;
}

EntrySpec entry(const std::string &name, const std::string &data, int method)
{
    EntrySpec e;
    e.name = name;
    e.data = data;
    e.method = method;
    e.access_mode = 0x20;
    e.modified_time = sample_time;
    return e;
}

ArchiveSpec table_archive()
{
    ArchiveSpec a = sample_archive();
    a.entries.push_back(entry("README.TXT", stored_data, 0));
    a.entries.push_back(entry("DATA\\BIG.TXT", compressible_data(), 1));
    return a;
}

std::string listing_line(const std::string &name, const EntrySpec &e, long compressed)
{
    long original = (long)e.data.size();
    unsigned r = (unsigned)((1000 * compressed + original / 2) / original);
    char buf[160];
    snprintf(buf, sizeof buf, "%-13s%10ld %10ld %u.%03u 09-05-12 10:20:30 %08lX A--W B%c%d \n",
             name.c_str(), original, compressed, r / 1000, r % 1000,
             (unsigned long)kovpack::crc32_of(e.data), e.method ? '+' : ' ', e.method);
    return buf;
}

class StubBuildTest : public ::testing::TestWithParam<StubBuild>
{
  protected:
    TempDir dir;
    std::string emulator;

    void SetUp() override
    {
        const StubBuild &b = GetParam();
        const char *require = getenv("KOV_REQUIRE_CROSS_STUBS");
        bool required = require && *require && strcmp(require, "0") != 0;
        std::string missing;
        if (b.path.empty())
            missing = std::string("the ") + b.arch + " stub was not built (no " + b.arch +
                      "-linux-gnu-g++ or no musl for it)";
        else if (!native_machine(b) && (emulator = emulator_for(b)).empty())
            missing = std::string("no qemu-") + b.arch + " to run the " + b.arch + " stub";
        if (missing.empty())
            return;
        if (required)
            FAIL() << missing;
        GTEST_SKIP() << missing;
    }

    std::string stub() const { return read_file(GetParam().path); }

    // Runs a self-extractor in dir as ./NAME, natively or under the emulator.
    RunResult run(const std::string &name, const std::vector<std::string> &args)
    {
        RunOptions opts;
        opts.cwd = dir.path;
        if (emulator.empty()) {
            opts.argv0 = "./" + name;
            return run_program(dir.file(name), args, opts);
        }
        std::vector<std::string> all = {"./" + name};
        all.insert(all.end(), args.begin(), args.end());
        return run_program(emulator, all, opts);
    }
};

TEST_P(StubBuildTest, IsStaticWithinItsBudget)
{
    std::string s = stub();
    ASSERT_GE(s.size(), 64u);
    EXPECT_EQ(s.compare(0, 4,
                        "\x7f"
                        "ELF"),
              0);
    EXPECT_EQ(s[4], 2) << "ELF class";
    EXPECT_EQ(s[5], 1) << "byte order";
    EXPECT_EQ(le(s, 16, 2), 2u) << "type: a plain executable";
    EXPECT_EQ(le(s, 18, 2), GetParam().machine);
    uint64_t ph = le(s, 32, 8);
    uint64_t ph_size = le(s, 54, 2), ph_count = le(s, 56, 2);
    ASSERT_LE(ph + ph_size * ph_count, s.size());
    for (uint64_t i = 0; i < ph_count; i++) {
        uint32_t type = (uint32_t)le(s, ph + i * ph_size, 4);
        EXPECT_NE(type, 3u) << "a program interpreter";
        EXPECT_NE(type, 2u) << "a dynamic section (needed libraries)";
    }
    EXPECT_LE(s.size(), GetParam().size_limit);
}

// What the loader maps from the stub file: never a page both writable and executable, a stack
// that is not executable, and (where the text has pages of its own) no byte of the headers,
// the data or the archive behind the stub in a page that is mapped executable.
TEST_P(StubBuildTest, ExecutablePagesHoldOnlyTheText)
{
    std::string s = stub();
    ASSERT_GE(s.size(), 64u);
    uint64_t ph = le(s, 32, 8);
    uint64_t ph_size = le(s, 54, 2), ph_count = le(s, 56, 2);
    ASSERT_LE(ph + ph_size * ph_count, s.size());
    struct Range {
        uint64_t start, end;
    };
    std::vector<Range> executable, other = {{0, ph + ph_size * ph_count}};
    bool stack = false;
    for (uint64_t i = 0; i < ph_count; i++) {
        size_t at = (size_t)(ph + i * ph_size);
        uint32_t type = (uint32_t)le(s, at, 4), flags = (uint32_t)le(s, at + 4, 4);
        uint64_t offset = le(s, at + 8, 8), file_size = le(s, at + 32, 8);
        uint64_t align = le(s, at + 48, 8);
        SCOPED_TRACE("program header " + std::to_string(i));
        if (type == 0x6474e551) { // PT_GNU_STACK
            stack = true;
            EXPECT_EQ(flags & 1, 0u) << "an executable stack";
        }
        if (type != 1) // PT_LOAD
            continue;
        EXPECT_NE(flags & 3, 3u) << "a segment both writable and executable";
        if (flags & 1) {
            ASSERT_GT(align, 0u);
            uint64_t first = offset / align * align;
            uint64_t last = (offset + file_size + align - 1) / align * align;
            executable.push_back({first, last});
        } else if (file_size > 0) {
            other.push_back({offset, offset + file_size});
        }
    }
    EXPECT_TRUE(stack) << "no PT_GNU_STACK: the kernel would make the stack executable";
    ASSERT_FALSE(executable.empty());
    if (!GetParam().text_alone)
        return;
    for (const Range &x : executable) {
        EXPECT_LE(x.end, s.size()) << "the last executable page would hold the archive's bytes";
        for (const Range &o : other)
            EXPECT_TRUE(o.end <= x.start || o.start >= x.end)
                << "bytes " << o.start << ".." << o.end << " in the executable pages " << x.start
                << ".." << x.end;
    }
}

TEST_P(StubBuildTest, ListsTestsAndExtracts)
{
    ArchiveSpec a = table_archive();
    write_native(dir, "t.sfx", kovpack::self_extractor_bytes(stub(), a));
    long packed = (long)kovpack::entry_bytes(a.entries[1]).size() -
                  (long)(4 + 30 + a.entries[1].name.size() + 2 + 4 + 2);
    ASSERT_GT(packed, 0);
    ASSERT_LT(packed, (long)a.entries[1].data.size() / 2);
    long total_original = 100 + (long)a.entries[1].data.size(), total_packed = 100 + packed;
    unsigned r = (unsigned)((1000 * total_packed + total_original / 2) / total_original);
    char totals[96];
    snprintf(totals, sizeof totals, "     2 files %10ld %10ld %u.%03u\n", total_original,
             total_packed, r / 1000, r % 1000);

    RunResult list = run("t.sfx", {"-l"});
    EXPECT_EQ(list.out, processing("./t.sfx") + date_line + plain_head +
                            listing_line("README.TXT", a.entries[0], 100) +
                            listing_line("BIG.TXT", a.entries[1], packed) + totals_dashes + totals);
    EXPECT_EQ(list.code, 0);

    RunResult test = run("t.sfx", {"-t", "-i"});
    EXPECT_EQ(test.out, processing("./t.sfx") + date_line +
                            "Testing README.TXT, OK   \nTesting DATA\\BIG.TXT, OK   \n"
                            "     2 file(s)\n");
    EXPECT_EQ(test.code, 0);

    RunResult extract = run("t.sfx", {"-y", "-i", "out/"});
    EXPECT_EQ(extract.out, processing("./t.sfx") + date_line +
                               "Extracting README.TXT   to out/README.TXT, OK   \n"
                               "Extracting DATA\\BIG.TXT to out/DATA\\BIG.TXT, OK   \n"
                               "     2 file(s)\n");
    EXPECT_EQ(extract.code, 0);
    EXPECT_EQ(read_file(dir.file("out/README.TXT")), stored_data);
    EXPECT_EQ(read_file(dir.file("out/DATA/BIG.TXT")), a.entries[1].data);
}

TEST_P(StubBuildTest, DamagedFilesEndInAFatalMessage)
{
    std::string bytes = kovpack::self_extractor_bytes(stub(), table_archive());
    size_t crc_at = kovpack::stub_image_size(stub());
    std::string bad_crc = bytes;
    bad_crc[crc_at] ^= 0x01;
    write_native(dir, "crc.sfx", bad_crc);
    RunResult r = run("crc.sfx", {"-t", "-i"});
    EXPECT_EQ(r.out,
              processing("./crc.sfx") + "\nDamaged self-extractor. Could be virus damage.\n");
    EXPECT_EQ(r.code, 1);

    // Cut inside the second entry's header (the archive ends in a 4-byte end marker).
    size_t second = bytes.size() - 4 - kovpack::entry_bytes(table_archive().entries[1]).size();
    write_native(dir, "cut.sfx", bytes.substr(0, second + 20));
    r = run("cut.sfx", {"-t", "-i"});
    EXPECT_EQ(r.out, processing("./cut.sfx") + date_line +
                         "Testing README.TXT, OK   \n\nCan't read file!  Damaged file?\n");
    EXPECT_EQ(r.code, 1);
}

// The envelope digests the whole file through the bulk CRC, whose fast paths differ by machine.
TEST_P(StubBuildTest, SignedArchiveVerifies)
{
    ArchiveSpec a = table_archive();
    a.signature = "Signed for every machine";
    std::string bytes = kovpack::self_extractor_bytes(stub(), a);
    write_native(dir, "s.sfx", bytes);
    RunResult r = run("s.sfx", {"-t", "-i"});
    EXPECT_EQ(r.out, processing("./s.sfx") + date_line +
                         "*** Verifying KOV-SECURITY envelope ... Valid envelope!\n"
                         "Testing README.TXT, OK   \nTesting DATA\\BIG.TXT, OK   \n"
                         "     2 file(s)\n\n*** Valid KOV-SECURITY envelope signature:\n"
                         "*** Signed for every machine\n");
    EXPECT_EQ(r.code, 0);

    bytes[bytes.size() - 1000] ^= 0x20; // inside the compressed entry's data
    write_native(dir, "bad.sfx", bytes);
    r = run("bad.sfx", {"-t", "-i"});
    EXPECT_EQ(r.out, processing("./bad.sfx") + date_line +
                         "*** Verifying KOV-SECURITY envelope ... \n\n"
                         "*** Damaged KOV-SECURED archive!\n");
    EXPECT_EQ(r.code, 1);
}

// kovpack puts the stub in front as it is, with the image end the stub itself computes.
TEST_P(StubBuildTest, KovpackMakesSelfExtractorsWithIt)
{
    write_file(dir.file("a.txt"), compressible_data());
    RunResult made =
        run_kovpack({"-q", "--stub", GetParam().path, dir.file("p.sfx"), dir.file("a.txt")});
    ASSERT_EQ(made.code, 0);
    RunResult r = run("p.sfx", {"-t", "-i"});
    EXPECT_NE(r.out.find("Testing a.txt, OK   \n     1 file(s)\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.code, 0);
}

INSTANTIATE_TEST_SUITE_P(Machines, StubBuildTest, ::testing::ValuesIn(builds),
                         [](const ::testing::TestParamInfo<StubBuild> &i) {
                             return std::string(i.param.arch);
                         });

} // namespace

namespace
{

// kovpack in a directory of its own, with what is beside it there.
struct KnownStubs : ::testing::Test {
    TempDir dir;
    std::string bin;
    void SetUp() override
    {
        bin = dir.file("bin");
        ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
        write_file(bin + "/kovpack", read_file(kovpack_path()));
        chmod((bin + "/kovpack").c_str(), 0755);
        write_file(dir.file("a.txt"), "alpha\n");
    }
    RunResult pack(const std::vector<std::string> &args)
    {
        RunOptions opts;
        opts.cwd = dir.path;
        return run_program(bin + "/kovpack", args, opts);
    }
    bool starts_with_stub(const std::string &file, const std::string &stub_path)
    {
        std::string stub = read_file(stub_path);
        std::string image = stub.substr(0, kovpack::stub_image_size(stub));
        return read_file(file).compare(0, image.size(), image) == 0;
    }
};

TEST_F(KnownStubs, NamesAreFoundBesideKovpackThenInTheBuildDirectory)
{
    // Beside kovpack: another native stub than the build directory's.
    const std::string beside =
        KOVSFX_STATIC_X86_64_PATH[0] ? KOVSFX_STATIC_X86_64_PATH : KOVSFX_STATIC_AARCH64_PATH;
    write_file(bin + "/kovsfx", read_file(beside));
    for (const std::vector<std::string> &stub_args :
         {std::vector<std::string>{}, std::vector<std::string>{"--stub", "native"}}) {
        std::vector<std::string> args = stub_args;
        args.insert(args.end(), {"-q", "n.sfx", "a.txt"});
        ASSERT_EQ(pack(args).code, 0);
        EXPECT_TRUE(starts_with_stub(dir.file("n.sfx"), bin + "/kovsfx"));
    }
    // A name with a directory in it is a path.
    RunResult path = pack({"-q", "--stub", "./native", "p.sfx", "a.txt"});
    EXPECT_EQ(path.err, "kovpack: stub: cannot read ./native: No such file or directory\n");
    EXPECT_EQ(path.code, 1);

    std::string built = KOV_BINARY_DIR;
    std::string expected;
    for (const char *name : {"native", "aarch64", "dos", "win64"}) {
        std::string file = std::string(name) == "native"    ? "kovsfx"
                           : std::string(name) == "aarch64" ? "kovsfx-aarch64"
                           : std::string(name) == "dos"     ? "KOVSFX.EXE"
                                                            : "kovsfx-win64.exe";
        std::string kind = std::string(name) == "dos"     ? "MS-DOS"
                           : std::string(name) == "win64" ? "Windows"
                                                          : name;
        if (kind == "native")
            kind = beside.find("aarch64") == std::string::npos ? "x86-64" : "aarch64";
        std::string at = bin + "/" + file;
        if (!file_exists_on_disk(at))
            at = built + "/" + file;
        char line[512];
        if (file_exists_on_disk(at))
            snprintf(line, sizeof line, "%-8s %8lu bytes  %-8s %s\n", name,
                     (unsigned long)read_file(at).size(), kind.c_str(), at.c_str());
        else
            snprintf(line, sizeof line, "%-8s not found: %s is not in %s or %s\n", name,
                     file.c_str(), bin.c_str(), built.c_str());
        expected += line;
    }
    RunResult list = pack({"--list-stubs"});
    EXPECT_EQ(list.out, expected);
    EXPECT_EQ(list.code, 0);

    if (!file_exists_on_disk(built + "/KOVSFX.EXE")) {
        RunResult missing = pack({"-q", "--stub", "dos", "d.exe", "a.txt"});
        EXPECT_EQ(missing.err,
                  "kovpack: no dos stub: KOVSFX.EXE is not in " + bin + " or " + built + "\n");
        EXPECT_EQ(missing.code, 1);
        EXPECT_FALSE(file_exists_on_disk(dir.file("d.exe")));
    }
    if (KOVSFX_STATIC_AARCH64_PATH[0]) {
        ASSERT_EQ(pack({"-q", "--stub", "aarch64", "arm.sfx", "a.txt"}).code, 0);
        EXPECT_TRUE(starts_with_stub(dir.file("arm.sfx"), KOVSFX_STATIC_AARCH64_PATH));
        ASSERT_EQ(pack({"-q", "--restub", "native", "arm.sfx", "back.sfx"}).code, 0);
        EXPECT_TRUE(starts_with_stub(dir.file("back.sfx"), bin + "/kovsfx"));
    }
}

// An ELF stub of another kind than a native stub's is refused: nothing could run it to find
// the archive, or its image end would be misread.
TEST_F(KnownStubs, ElfStubsOfAnotherKindAreRefused)
{
    std::string good = read_file(kovsfx_path());
    struct {
        const char *name;
        size_t at;
        std::vector<uint8_t> bytes;
        std::string what;
    } cases[] = {
        {"elf32", 4, {1}, "a 32-bit ELF file"},
        {"big", 5, {2}, "a big-endian ELF file"},
        {"object", 16, {1, 0}, "an ELF file but no executable"},
        {"arm32", 18, {40, 0}, "an ELF executable for machine 40"},
        {"riscv", 18, {243, 0}, "an ELF executable for machine 243"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string bad = good;
        for (size_t i = 0; i < c.bytes.size(); i++)
            bad[c.at + i] = (char)c.bytes[i];
        write_file(dir.file(c.name), bad);
        std::string expected = "kovpack: stub " + std::string(c.name) + " is " + c.what +
                               "; a native stub is a 64-bit x86-64 or aarch64 executable\n";
        RunResult made = pack({"-q", "--stub", c.name, "x.sfx", "a.txt"});
        EXPECT_EQ(made.err, expected);
        EXPECT_EQ(made.code, 1);
        EXPECT_FALSE(file_exists_on_disk(dir.file("x.sfx")));
    }
    ASSERT_EQ(pack({"-q", "--stub", kovsfx_path(), "good.sfx", "a.txt"}).code, 0);
    RunResult restubbed = pack({"-q", "--restub", "arm32", "good.sfx", "x.sfx"});
    EXPECT_EQ(restubbed.err, "kovpack: stub arm32 is an ELF executable for machine 40; a native "
                             "stub is a 64-bit x86-64 or aarch64 executable\n");
    EXPECT_EQ(restubbed.code, 1);
    EXPECT_FALSE(file_exists_on_disk(dir.file("x.sfx")));
}

// make install puts every stub that was built beside the installed kovpack, which finds them.
TEST_F(KnownStubs, InstallPutsEveryBuiltStubBesideKovpack)
{
    std::string root = dir.file("root");
    std::string cmd =
        "DESTDIR='" + root + "' cmake --install '" KOV_BINARY_DIR "' --prefix /usr >/dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0);
    RunOptions opts;
    RunResult list = run_program(root + "/usr/bin/kovpack", {"--list-stubs"}, opts);
    EXPECT_EQ(list.code, 0);
    for (const char *file : {"kovsfx", "kovsfx-aarch64", "KOVSFX.EXE", "kovsfx-win64.exe"}) {
        std::string built = std::string(KOV_BINARY_DIR) + "/" + file;
        std::string installed = root + "/usr/bin/" + file;
        SCOPED_TRACE(file);
        EXPECT_EQ(file_exists_on_disk(installed), file_exists_on_disk(built));
        if (file_exists_on_disk(built)) {
            EXPECT_TRUE(read_file(installed) == read_file(built));
            EXPECT_NE(list.out.find(" " + installed + "\n"), std::string::npos) << list.out;
        }
    }
}

} // namespace

namespace
{

// The static stub needs nothing from the machine: a self-extractor made by kovpack lists,
// tests and extracts in an empty root that holds only itself and the target directory.
TEST(StaticStub, RunsInAnEmptyChroot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "changing the root directory needs root; run the tests as root for it";
    std::string stub = KOV_NATIVE_ARCH == std::string("aarch64") ? KOVSFX_STATIC_AARCH64_PATH
                                                                 : KOVSFX_STATIC_X86_64_PATH;
    TempDir src, root;
    write_file(src.file("small.txt"), "a small file\n");
    write_file(src.file("big.txt"), compressible_data());
    RunOptions pack_opts;
    pack_opts.cwd = src.path;
    pack_opts.env = {"SOURCE_DATE_EPOCH=1242123630", "TZ=UTC0"};
    RunResult made = run_program(
        kovpack_path(), {"-q", "--stub", stub, root.file("setup.sfx"), "small.txt", "big.txt"},
        pack_opts);
    ASSERT_EQ(made.code, 0) << made.err;
    ASSERT_EQ(mkdir(root.file("out").c_str(), 0755), 0);

    // The listing, word for word as outside (both run as ./setup.sfx from the root).
    RunOptions inside;
    inside.root = root.path;
    inside.argv0 = "./setup.sfx";
    RunOptions outside;
    outside.cwd = root.path;
    outside.argv0 = "./setup.sfx";
    RunResult list = run_program("/setup.sfx", {"-l"}, inside);
    RunResult list_outside = run_program(root.file("setup.sfx"), {"-l"}, outside);
    EXPECT_EQ(list.out, list_outside.out);
    EXPECT_EQ(list.out.find(processing("./setup.sfx") + date_line + plain_head), 0u) << list.out;
    EXPECT_EQ(list.code, 0);

    inside.argv0 = "/setup.sfx";
    std::string head = processing("/setup.sfx") + date_line;
    RunResult test = run_program("/setup.sfx", {"-t", "-i"}, inside);
    EXPECT_EQ(test.out,
              head + "Testing small.txt, OK   \nTesting big.txt, OK   \n     2 file(s)\n");
    EXPECT_EQ(test.code, 0);

    inside.cwd = "/out";
    RunResult extract = run_program("/setup.sfx", {"-y", "-i"}, inside);
    EXPECT_EQ(extract.out,
              head + "Extracting small.txt, OK   \nExtracting big.txt, OK   \n     2 file(s)\n");
    EXPECT_EQ(extract.code, 0);
    EXPECT_EQ(read_file(root.file("out/small.txt")), "a small file\n");
    EXPECT_EQ(read_file(root.file("out/big.txt")), compressible_data());
    // Without /proc only a privileged process can give an unnamed file its name; either way
    // nothing but the files is left.
    EXPECT_EQ(list_dir(root.file("out")), (std::vector<std::string>{"big.txt", "small.txt"}));
}

} // namespace
