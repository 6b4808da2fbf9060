// Extraction as a user whom the host's permissions bind: attributes restored on a directory
// must not keep the rest of the archive out of it.
#include "tests/e2e/output_fixture.h"

#include <gtest/gtest.h>

namespace
{

TEST(ReviewOutput, ReadOnlyDirectoryStillTakesItsFiles)
{
    TempDir dir;
    chmod(dir.path.c_str(), 0777);
    EntrySpec d;
    d.name = "RO";
    d.file_type = 3;
    d.access_mode = 0x11; // read-only directory, as DOS and Windows keep many
    write_sfx(dir, {d, stored_entry("RO\\F.TXT", "inside")});
    RunOptions opts;
    opts.as_nobody = true;
    RunResult r = run_sfx(dir, "x.sfx", {"-y"}, opts);
    EXPECT_EQ(r.out, sfx_prologue() + "Extracting RO, OK   \n" + "Extracting RO\\F.TXT, " +
                         stored_progress(6) + "OK   \n" + files_line(2));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(read_file(dir.file("RO/F.TXT")), "inside");
    chmod(dir.file("RO").c_str(), 0755); // so that the temporary directory can go
}

} // namespace
