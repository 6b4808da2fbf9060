// Self-extractors made by kovpack at every method, plain and garbled, tested by kovsfx: the
// verdicts, wrong passwords, the entry gate, switch k and data cut short by the file's end.
#include "tests/e2e/sfx_fixture.h"
#include "tests/support/run.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{

// pack() hands this to kovpack along with TZ=UTC0, so archives made at run time carry a fixed
// moment. head() compares against the constant date_line and could not match a date taken from the
// clock.
const char *const epoch_env = "SOURCE_DATE_EPOCH=1242123630"; // 2009-05-12 10:20:30 UTC

struct DecodeRoundTrip : ::testing::Test {
    TempDir dir;

    // The command runs inside the test's own directory, so archive and input names in args are
    // relative to it. A failed run is reported with its error text but does not stop the test,
    // because EXPECT is not fatal.
    RunResult pack(std::vector<std::string> args)
    {
        RunOptions o;
        o.cwd = dir.path;
        o.env = {epoch_env, "TZ=UTC0"};
        args.insert(args.begin(), "-q");
        RunResult r = run_program(kovpack_path(), args, o);
        EXPECT_EQ(r.code, 0) << r.err;
        return r;
    }
    RunResult run_sfx(const std::string &name, const std::vector<std::string> &args,
                      std::vector<std::string> env = {})
    {
        return run_sfx_utc(dir, name, args, env);
    }
    std::string head(const std::string &name) { return processing("./" + name) + date_line; }
};

// Files of every kind that matters to the coder, in the order kovpack stores them.
std::vector<std::pair<std::string, std::string>> sample_files()
{
    // One generator feeds text, binary, random and big in turn, so changing how many numbers one
    // loop draws also changes the data made after it.
    std::mt19937 rng(7);
    std::string text, binary, repetitive, random, big;
    for (int i = 0; i < 4000; i++)
        text += "Line " + std::to_string(i) + ": the quick brown fox " +
                std::to_string(rng() % 1000) + "\n";
    // Bytes 0, 64, 128 and so on are random; the rest follow a slowly shifting pattern: i = 130
    // gives 390 ^ 1 = 391, stored as its low byte 135.
    for (int i = 0; i < 100000; i++)
        binary.push_back((char)((i % 64 == 0) ? rng() : (i * 3) ^ (i >> 7)));
    for (int i = 0; i < 20000; i++)
        repetitive += "GET /index.html 200\n";
    for (int i = 0; i < 40000; i++)
        random.push_back((char)rng());
    // A round adds 2000 + 3000 bytes, and the offsets stay far from the ends of both sources, so
    // the loop stops after 300 rounds at exactly 1,500,000 bytes.
    while (big.size() < 1500000)
        big += text.substr(rng() % 1000, 2000) + binary.substr(rng() % 9000, 3000);
    std::string window;
    // Eight letters repeat, moved up by 0, 1 or 2 as i passes each thousand. One string serves two
    // entries: g_window takes the first 26,624 bytes and h_window_and_one has a single byte more,
    // so a limit at this size is met both exactly and one past it.
    for (int i = 0; i < 26625; i++)
        window.push_back((char)("abcdefgh"[i % 8] + (i / 1000) % 3));
    return {
        {"a_text.txt", text},
        {"b_binary.dat", binary},
        {"c_repetitive.log", repetitive},
        {"d_random.bin", random},
        {"e_empty", ""},
        {"f_one", "x"},
        {"g_window", window.substr(0, 26624)},
        {"h_window_and_one", window},
        {"i_big.dat", big},
    };
}

TEST_F(DecodeRoundTrip, EveryMethodPlainAndGarbledTestsOk)
{
    mkdir(dir.file("set").c_str(), 0755);
    // The directory is an entry too and is tested first, which makes the count 10 for nine files.
    std::string all_ok = "Testing set, OK   \n";
    for (const auto &f : sample_files()) {
        write_file(dir.file("set/" + f.first), f.second);
        all_ok += "Testing set\\" + f.first + ", OK   \n";
    }
    all_ok += "    10 file(s)\n";
    for (int method = 0; method <= 3; method++) {
        for (bool garbled : {false, true}) {
            // Names run from m0.sfx and m0g.sfx to m3g.sfx. The archives lie beside set, not in
            // it, so a later run does not pack an earlier result.
            std::string name = "m" + std::to_string(method) + (garbled ? "g" : "") + ".sfx";
            std::vector<std::string> args = {"-m" + std::to_string(method), "--text", "*.txt"};
            if (garbled)
                args.insert(args.end(), {"-g", "s3cr#t"});
            args.insert(args.end(), {name, "set"});
            pack(args);
            // kovpack gets the password as a separate argument, the extractor gets it joined to
            // -g.
            std::vector<std::string> test = {"-t", "-i"};
            if (garbled)
                test.push_back("-gs3cr#t");
            RunResult r = run_sfx(name, test);
            EXPECT_EQ(r.out, head(name) + all_ok) << name;
            EXPECT_EQ(r.code, 0) << name;
        }
    }
}

TEST_F(DecodeRoundTrip, WrongOrMissingPassword)
{
    mkdir(dir.file("p").c_str(), 0755);
    std::string text;
    for (int i = 0; i < 3000; i++)
        text += "entry " + std::to_string(i * 37 % 101) + " of a compressible text\n";
    write_file(dir.file("p/a.txt"), text);
    write_file(dir.file("p/b.txt"), "tiny");
    pack({"-m1", "-g", "right", "p.sfx", "p"});

    RunResult missing = run_sfx("p.sfx", {"-t", "-i"});
    // A missing password is not an error: the directory still passes and is the one item counted,
    // both files are skipped, and the code stays 0.
    EXPECT_EQ(missing.out, head("p.sfx") + "Testing p, OK   \n"
                                           "File is encrypted, Skipped p\\a.txt\n"
                                           "File is encrypted, Skipped p\\b.txt\n"
                                           "     1 file(s)\n");
    EXPECT_EQ(missing.code, 0);

    // The stored entry can only fail its CRC; the compressed one may already fail its tables.
    RunResult stored = run_sfx("p.sfx", {"-t", "-i", "-gwrong", "*b.txt"});
    EXPECT_EQ(stored.out,
              head("p.sfx") +
                  "Testing p\\b.txt, Data error!\n     1 file(s)\n\nFound     1 error(s)!\n");
    EXPECT_EQ(stored.code, 1);
    RunResult packed = run_sfx("p.sfx", {"-t", "-i", "-gwrong", "*a.txt"});
    std::string verdict = head("p.sfx") + "Testing p\\a.txt, ";
    // The second verdict ends the run at once, without the count and the error total that follow a
    // failed CRC. Either way the code must be 1.
    EXPECT_TRUE(packed.out == verdict + "Data error!\n     1 file(s)\n\nFound     1 error(s)!\n" ||
                packed.out == verdict + "\nBad file data or bad password\n")
        << packed.out;
    EXPECT_EQ(packed.code, 1);
}

TEST_F(DecodeRoundTrip, Win95EntriesNeedLongNamesOrSwitchJ)
{
    write_file(dir.file("w.txt"), "from windows\n");
    pack({"-m0", "--host-os", "10", "w.sfx", "w.txt"});
    const std::string ok = "Testing w.txt, OK   \n     1 file(s)\n";
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string tail;
    };
    // One archive serves the three cases, so the outcome depends on the DOS version and on -j
    // alone. The skipped entry lowers the count to 0 but is no failure.
    const Case cases[] = {
        {"long names in use", {"-t", "-i"}, {}, ok},
        {"DOS 6.3",
         {"-t", "-i"},
         {"KOVSFX_DOS_VERSION=6.3"},
         "Requires WIN95 DOS support or -j option, Skipped w.txt\n     0 file(s)\n"},
        {"DOS 6.3 with j", {"-t", "-i", "-j"}, {"KOVSFX_DOS_VERSION=6.3"}, ok},
    };
    for (const Case &c : cases) {
        RunResult r = run_sfx("w.sfx", c.args, c.env);
        EXPECT_EQ(r.out, head("w.sfx") + c.tail) << c.name;
        EXPECT_EQ(r.code, 0) << c.name;
    }
}

TEST_F(DecodeRoundTrip, LongMessagesShowTheSize)
{
    std::string data(5000, 'z');
    write_file(dir.file("k.dat"), data);
    pack({"-m2", "k.sfx", "k.dat"});
    RunResult r = run_sfx("k.sfx", {"-t", "-i", "-k"});
    EXPECT_EQ(r.out, head("k.sfx") + "Testing k.dat,       5000 bytes, OK   \n     1 file(s)\n");
    EXPECT_EQ(r.code, 0);
}

TEST_F(DecodeRoundTrip, StoredEntryCutShortByTheFileEnd)
{
    std::string data;
    for (int i = 0; i < 30000; i++)
        data.push_back((char)(i * 7));
    write_file(dir.file("s.bin"), data);
    pack({"-m0", "s.sfx", "s.bin"});
    std::string whole = read_file(dir.file("s.sfx"));
    // With -m0 the 30,000 data bytes lie in the archive at full length, so taking 10,000 off the
    // end cuts into them and leaves the header in front whole.
    write_file(dir.file("cut.sfx"), whole.substr(0, whole.size() - 10000));
    chmod(dir.file("cut.sfx").c_str(), 0755);
    RunResult r = run_sfx("cut.sfx", {"-t", "-i"});
    // The run stops at the failed read, so no file count or error total follows.
    EXPECT_EQ(r.out, head("cut.sfx") + "Testing s.bin, \nCan't read file!  Damaged file?\n");
    EXPECT_EQ(r.code, 1);
}

} // namespace
