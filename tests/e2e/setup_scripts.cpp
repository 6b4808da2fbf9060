// The set-up script as a user without root meets it: it names what is missing and the one
// command that installs it, instead of failing on a sudo that is not there.
#include "tests/support/run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{

const char base_packages[] = "cmake g++ make musl-tools musl-dev:amd64 libgtest-dev attr clang "
                             "libclang-rt-14-dev python3 time";

struct InstallDeps : ::testing::Test {
    TempDir dir;
    void SetUp() override
    {
        chmod(dir.path.c_str(), 0755); // the run below may be one of user nobody
        write_file(dir.file("install-deps.sh"),
                   read_file(KOV_SOURCE_DIR "/scripts/install-deps.sh"));
        ASSERT_EQ(mkdir(dir.file("bin").c_str(), 0755), 0);
    }
    // A stand-in package database in which exactly the packages `installed` are present. The
    // path holds nothing else: no sudo, no apt-get.
    RunResult run(const std::string &installed, const std::vector<std::string> &args)
    {
        std::string fake = dir.file("bin/dpkg-query");
        write_file(fake, "#!/bin/bash\nfor p in " + installed +
                             "; do [ \"${!#}\" = \"$p\" ] && { printf 'install ok installed'; "
                             "exit 0; }; done\nexit 1\n");
        chmod(fake.c_str(), 0755);
        std::string arch = dir.file("bin/dpkg");
        write_file(arch, "#!/bin/bash\n[ \"$1\" = --print-architecture ] && echo amd64\nexit 0\n");
        chmod(arch.c_str(), 0755);
        std::vector<std::string> words = {dir.file("install-deps.sh")};
        words.insert(words.end(), args.begin(), args.end());
        RunOptions opts;
        opts.env = {"PATH=" + dir.file("bin")};
        opts.as_nobody = true;
        return run_program("/bin/bash", words, opts);
    }
};

TEST_F(InstallDeps, WithoutRootNamesTheMissingPackagesAndTheRootCommand)
{
    struct {
        const char *installed;
        std::vector<std::string> args;
        std::string missing;
    } cases[] = {
        {"none", {}, base_packages},
        {"cmake g++ make attr clang python3 time",
         {},
         "musl-tools musl-dev:amd64 libgtest-dev "
         "libclang-rt-14-dev"},
        {base_packages, {"--dos"}, "binutils dosbox"},
        {base_packages, {"--cross"}, "g++-aarch64-linux-gnu musl-dev:arm64 qemu-user-static"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.installed);
        RunResult r = run(c.installed, c.args);
        EXPECT_EQ(r.err, "install-deps: missing packages: " + c.missing +
                             "; install them as root with: apt-get install -y " + c.missing + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.code, 1);
    }
}

TEST_F(InstallDeps, NothingMissingIsSilent)
{
    RunResult r = run(std::string(base_packages) + " binutils dosbox", {"--dos"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.code, 0);
}

TEST_F(InstallDeps, UnknownGroupIsRefused)
{
    RunResult r = run("none", {"--nosuch"});
    EXPECT_EQ(r.err, dir.file("install-deps.sh") + ": no package group 'nosuch'\n");
    EXPECT_EQ(r.code, 2);
}

} // namespace
