// Linux files in, Linux files out: kovpack stores UNIX-host entries with their permission bits
// behind the native stub, which restores them (umask as for tar when not root) and keeps
// 8-bit names; special files in the input are left out with a warning.
#include "common/format.h"
#include "pack/archive_scan.h"
#include "tests/support/run.h"

#include <gtest/gtest.h>

#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{

struct UnixEntries : ::testing::Test {
    TempDir dir;
    void SetUp() override
    {
        chmod(dir.path.c_str(), 0755); // some runs below are user nobody's
        ASSERT_EQ(mkdir(dir.file("tree").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(dir.file("tree/sub").c_str(), 0750), 0);
        put("tree/run.sh", "#!/bin/sh\necho hello\n", 04755); // set-user-ID is never restored
        put("tree/secret", "key\n", 0600);
        put("tree/caf\xc3\xa9.txt", "na\xc3\xafve\n", 0644);
        ASSERT_EQ(mkfifo(dir.file("tree/pipe").c_str(), 0644), 0);
        ASSERT_EQ(chmod(dir.file("tree/sub").c_str(), 0750), 0);
    }
    void put(const std::string &name, const std::string &data, mode_t mode)
    {
        write_file(dir.file(name), data);
        ASSERT_EQ(chmod(dir.file(name).c_str(), mode), 0);
    }
    RunResult pack(const std::vector<std::string> &args)
    {
        RunOptions o;
        o.cwd = dir.path;
        o.env = {"SOURCE_DATE_EPOCH=1242123630", "TZ=UTC0"};
        return run_program(kovpack_path(), args, o);
    }
    std::vector<kovpack::ScannedHeader> headers(const std::string &name)
    {
        std::string file = read_file(dir.file(name));
        size_t start = 0, end = 0;
        std::string error;
        std::vector<kovpack::ScannedHeader> h;
        EXPECT_EQ(kovpack::find_archive_start(file, start, error), 0) << error;
        EXPECT_EQ(kovpack::scan_archive(file, start, h, end, error), 0) << error;
        return h;
    }
    mode_t mode_of(const std::string &path)
    {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : (mode_t)-1;
    }
};

const char fifo_warning[] =
    "kovpack: warning: tree/pipe: FIFO left out (not a regular file or directory)\n";

TEST_F(UnixEntries, NativeStubRestoresModesAndNames)
{
    RunResult p = pack({"-q", "x.sfx", "tree"});
    EXPECT_EQ(p.err, fifo_warning);
    EXPECT_EQ(p.code, 0);
    std::vector<kovpack::ScannedHeader> h = headers("x.sfx");
    ASSERT_EQ(h.size(), 6u);
    struct {
        std::string name;
        unsigned mode;
    } stored[] = {{"tree", 0755},
                  {"tree\\caf\xc3\xa9.txt", 0644},
                  {"tree\\run.sh", 04755},
                  {"tree\\secret", 0600},
                  {"tree\\sub", 0750}};
    for (size_t i = 0; i < 5; i++) {
        EXPECT_EQ(h[i + 1].fields.name, stored[i].name);
        EXPECT_EQ(h[i + 1].fields.host_os, KOV_HOST_UNIX);
        EXPECT_EQ(h[i + 1].fields.access_mode, stored[i].mode) << stored[i].name;
    }

    // Root restores the bits as stored; anyone else gets them through the umask.
    bool root = geteuid() == 0;
    struct {
        const char *label;
        mode_t mask;
        bool as_nobody;
        mode_t run, secret, cafe, sub;
    } cases[] = {
        {"umask 022", 022, false, 0755, 0600, 0644, 0750},
        {"umask 077", 077, false, root ? 0755u : 0700u, 0600, root ? 0644u : 0600u,
         root ? 0750u : 0700u},
        {"user nobody, umask 027", 027, true, 0750, 0600, 0640, 0750},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        if (c.as_nobody && !root)
            continue; // the same as the cases above for an ordinary user
        std::string out = dir.file(std::string("out") + (char)('0' + (&c - cases)));
        ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
        chmod(out.c_str(), 0777);
        RunOptions o;
        o.cwd = dir.path;
        o.as_nobody = c.as_nobody;
        mode_t old = umask(c.mask);
        RunResult r = run_program(dir.file("x.sfx"), {"-y", "-i", out + "/"}, o);
        umask(old);
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(mode_of(out + "/tree/run.sh"), c.run);
        EXPECT_EQ(mode_of(out + "/tree/secret"), c.secret);
        EXPECT_EQ(mode_of(out + "/tree/caf\xc3\xa9.txt"), c.cafe);
        EXPECT_EQ(mode_of(out + "/tree/sub"), c.sub);
        EXPECT_EQ(read_file(out + "/tree/caf\xc3\xa9.txt"), "na\xc3\xafve\n");
        EXPECT_EQ(read_file(out + "/tree/run.sh"), "#!/bin/sh\necho hello\n");
    }
}

// Text and comments of UNIX-host entries keep bit 7 on a UNIX host; the listing is as for any
// foreign host (no attribute column).
TEST_F(UnixEntries, TextKeepsEightBitsAndListingShowsTheHost)
{
    RunResult p = pack({"-q", "--text", "*.txt", "--exclude", "pipe", "x.sfx", "tree"});
    EXPECT_EQ(p.err, "");
    ASSERT_EQ(p.code, 0);
    RunOptions o;
    o.cwd = dir.path;
    o.env = {"TZ=UTC0"};
    o.argv0 = "./x.sfx";
    RunResult l = run_program(dir.file("x.sfx"), {"-v", "tree\\caf*"}, o);
    EXPECT_EQ(l.code, 0);
    EXPECT_NE(l.out.find("002) tree\\caf\xc3\xa9.txt\n011 UNIX              7          7 1.000 "
                         "09-05-12 10:20:30 96D3CD7F      T+0 \n"),
              std::string::npos)
        << l.out;
    RunResult x = run_program(dir.file("x.sfx"), {"-y", "-i", "t/"}, o);
    EXPECT_EQ(x.code, 0) << x.out;
    EXPECT_EQ(read_file(dir.file("t/tree/caf\xc3\xa9.txt")), "na\xc3\xafve\n");
}

// An MZ stub gets MS-DOS entries with DOS attributes, and --host-os decides over the stub.
TEST_F(UnixEntries, DosHostWhereTheStubOrTheOptionSaysSo)
{
    RunResult p = pack({"-q", "--host-os", "0", "x.sfx", "tree"});
    ASSERT_EQ(p.code, 0) << p.err;
    std::vector<kovpack::ScannedHeader> h = headers("x.sfx");
    ASSERT_EQ(h.size(), 6u);
    EXPECT_EQ(h[0].fields.host_os, KOV_HOST_MSDOS);
    EXPECT_EQ(h[3].fields.host_os, KOV_HOST_MSDOS);
    EXPECT_EQ(h[3].fields.access_mode, DOS_ATTR_ARCHIVE);
    EXPECT_EQ(h[5].fields.access_mode, DOS_ATTR_DIRECTORY);
    mode_t old = umask(022);
    RunOptions o;
    o.cwd = dir.path;
    RunResult r = run_program(dir.file("x.sfx"), {"-y", "-i", "d/"}, o);
    umask(old);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(mode_of(dir.file("d/tree/run.sh")), 0644u); // DOS attributes know no execute bit
}

// FIFOs and sockets anywhere in the input, or named as inputs, are left out with a warning.
TEST_F(UnixEntries, SpecialFilesAreLeftOutWithAWarning)
{
    std::string sock = dir.file("tree/sub/sock");
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(sock.size(), sizeof addr.sun_path);
    strcpy(addr.sun_path, sock.c_str());
    ASSERT_EQ(bind(fd, (sockaddr *)&addr, sizeof addr), 0);
    close(fd);

    // Only root may make a device node; it is left out like the others.
    bool device =
        geteuid() == 0 && mknod(dir.file("tree/null").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
    RunResult p = pack({"x.sfx", "tree"});
    EXPECT_EQ(p.err, std::string(device ? "kovpack: warning: tree/null: character device left "
                                          "out (not a regular file or directory)\n"
                                        : "") +
                         fifo_warning +
                         "kovpack: warning: tree/sub/sock: socket left out (not a regular file "
                         "or directory)\n");
    EXPECT_EQ(p.out, "x.sfx: 3 files, 2 directories, " +
                         std::to_string(read_file(dir.file("x.sfx")).size()) + " bytes\n");
    EXPECT_EQ(p.code, 0);

    RunResult named = pack({"-q", "y.sfx", "tree/pipe", "tree/secret"});
    EXPECT_EQ(named.err, fifo_warning);
    EXPECT_EQ(named.code, 0);
    ASSERT_EQ(headers("y.sfx").size(), 2u);
    EXPECT_EQ(headers("y.sfx")[1].fields.name, "secret");
}

} // namespace
