// The tools around the stub: kovrun on DOS-format files, moving an archive to another stub,
// and the installed programs finding each other.
#include "tests/e2e/sfx_fixture.h"

#include <gtest/gtest.h>

#include <stdlib.h>

namespace
{

struct Tools : ::testing::Test {
    TempDir dir;
    void SetUp() override
    {
        ASSERT_EQ(system(("mkdir -p '" + dir.file("tree/sub") + "'").c_str()), 0);
        write_file(dir.file("tree/a.txt"), "alpha\n");
        write_file(dir.file("tree/sub/b.bin"), std::string(70000, '\7') + "end");
        write_file(dir.file("fake.exe"), mz_stub(640));
    }
    RunResult pack(const std::vector<std::string> &args)
    {
        RunOptions opts;
        opts.cwd = dir.path;
        opts.env = {"SOURCE_DATE_EPOCH=1241777000"};
        RunResult r = run_program(kovpack_path(), args, opts);
        EXPECT_EQ(r.code, 0) << r.err;
        return r;
    }
    RunResult run_in(const std::string &program, const std::vector<std::string> &args)
    {
        RunOptions opts;
        opts.cwd = dir.path;
        return run_program(program, args, opts);
    }
};

TEST_F(Tools, DosFormatFileRunsThroughKovrunAndAfterRestub)
{
    pack({"-q", "--stub", "fake.exe", "GAME.EXE", "tree"});
    RunResult listed = run_in(KOVRUN_PATH, {"GAME.EXE", "-l"});
    EXPECT_EQ(listed.code, 0);
    EXPECT_EQ(listed.out.substr(0, processing("./GAME.EXE").size()), processing("./GAME.EXE"));

    RunResult x1 = run_in(KOVRUN_PATH, {"GAME.EXE", "-y", "-i", "one/"});
    EXPECT_EQ(x1.code, 0) << x1.out;
    EXPECT_EQ(read_file(dir.file("one/tree/sub/b.bin")), read_file(dir.file("tree/sub/b.bin")));

    // Native: runs by itself and extracts the same bytes.
    pack({"-q", "--restub", kovsfx_path(), "GAME.EXE", "game.sfx"});
    RunResult x2 = run_in(dir.file("game.sfx"), {"-y", "-i", "two/"});
    EXPECT_EQ(x2.code, 0) << x2.out;
    EXPECT_EQ(read_file(dir.file("two/tree/a.txt")), "alpha\n");
    EXPECT_EQ(read_file(dir.file("two/tree/sub/b.bin")), read_file(dir.file("tree/sub/b.bin")));

    // And back: the same stub and archive give the same file.
    pack({"-q", "--restub", "fake.exe", "game.sfx", "BACK.EXE"});
    EXPECT_TRUE(read_file(dir.file("BACK.EXE")) == read_file(dir.file("GAME.EXE")));
}

TEST_F(Tools, KovrunNeedsAReadableFile)
{
    RunResult r = run_in(KOVRUN_PATH, {"missing.exe"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kovrun: cannot read missing.exe: No such file or directory\n");
}

TEST_F(Tools, InstalledProgramsFindEachOther)
{
    std::string root = dir.file("root");
    std::string cmd =
        "DESTDIR='" + root + "' cmake --install '" KOV_BINARY_DIR "' --prefix /usr >/dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0);
    for (const char *f : {"bin/kovsfx", "bin/kovpack", "bin/kovrun", "bin/KOV$DISP.EXE",
                          "share/man/man1/kovsfx.1", "share/man/man1/kovpack.1",
                          "share/man/man1/kovrun.1"})
        EXPECT_TRUE(file_exists_on_disk(root + "/usr/" + f)) << f;
    // The installed packer takes the installed stub beside it.
    RunResult r = run_in(root + "/usr/bin/kovpack", {"-q", "inst.sfx", "tree"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(read_file(dir.file("inst.sfx"))
                    .compare(0, read_file(root + "/usr/bin/kovsfx").size(),
                             read_file(root + "/usr/bin/kovsfx")) == 0);
    RunResult t = run_in(KOVRUN_PATH, {"inst.sfx", "-t", "-i"});
    EXPECT_EQ(t.code, 0) << t.out;

    // Uninstalling takes exactly what was installed; other files in the same places stay.
    write_file(root + "/usr/bin/other", "not ours");
    cmd = "bash '" KOV_SOURCE_DIR "/scripts/uninstall.sh' '" KOV_BINARY_DIR "' /usr '" + root +
          "' >/dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0);
    for (const char *f : {"bin/kovsfx", "bin/kovpack", "bin/kovrun", "bin/KOV$DISP.EXE",
                          "share/man/man1/kovsfx.1", "share/man/man1/kovpack.1",
                          "share/man/man1/kovrun.1"})
        EXPECT_FALSE(file_exists_on_disk(root + "/usr/" + f)) << f;
    EXPECT_EQ(read_file(root + "/usr/bin/other"), "not ours");
}

// Each program gives the one version of the build; the stub's banner stays as it is.
TEST_F(Tools, EveryProgramGivesTheBuildVersion)
{
    const std::string display = std::string(KOV_BINARY_DIR) + "/KOV$DISP.EXE";
    struct {
        std::string program, name;
    } cases[] = {
        {kovsfx_path(), "kovsfx"},
        {kovpack_path(), "kovpack"},
        {KOVRUN_PATH, "kovrun"},
        {display, "KOV$DISP.EXE"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = run_in(c.program, {"--version"});
        EXPECT_EQ(r.out, c.name + " " KOV_VERSION "\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.code, 0);
    }
    RunResult help = run_in(kovsfx_path(), {"-?"});
    EXPECT_EQ(help.out.rfind("KOVSFX 2.85 - KOV Archive Self-Extractor. ", 0), 0u);
    // Anything beside the lone word is read by the switch rules: a bad switch.
    RunResult two = run_in(kovsfx_path(), {"--version", "-l"});
    EXPECT_EQ(two.code, 1);
    EXPECT_NE(two.out.find("Bad switch or command: -\n"), std::string::npos);
}

} // namespace
