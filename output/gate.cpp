// The entry gate: refuses the entries this run cannot restore, and the skip over an entry.
#include "output/gate.h"

#include "common/format.h"
#include "common/state.h"
#include "common/text.h"
#include "decode/data_pass.h"
#include "platform/platform.h"

void skip_entry(void)
{
    con_printf("Skipped %s\n", shown_name(header.entry_name));
    skip_entry_data();
}

int check_entry_allowed(void)
{
    if (header.is_garbled && !options.unscramble) {
        con_printf("File is encrypted, ");
        skip_entry();
        return -1;
    }
    if ((header.host_os == KOV_HOST_WIN95 || header.host_os == KOV_HOST_WIN32) &&
        !long_names_in_use && !options.process_win95) {
        con_printf("Requires WIN95 DOS support or -j option, ");
        skip_entry();
        return -1;
    }
    return 0;
}
