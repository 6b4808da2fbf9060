// The display program on Windows: reports on standard output, or on the console itself
// (CONOUT$) while the self-extractor's output is the null device. A console takes the text
// as UTF-16 and the cursor controls once virtual-terminal processing is on; elsewhere lines
// end in CR LF.
#include "display/terminal.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdlib.h>

#include <vector>

static HANDLE report_handle;
static bool report_console;

bool report_open()
{
    report_handle = GetStdHandle(STD_OUTPUT_HANDLE);
    if (GetFileType(report_handle) == FILE_TYPE_CHAR && !GetConsoleMode(report_handle, nullptr)) {
        HANDLE console =
            CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (console != INVALID_HANDLE_VALUE)
            report_handle = console;
    }
    DWORD mode;
    report_console = GetConsoleMode(report_handle, &mode) != 0;
    return report_console &&
           SetConsoleMode(report_handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int report_columns()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(report_handle, &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
    return 80;
}

void report_write(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    DWORD done = 0;
    if (report_console) {
        std::vector<wchar_t> wide(out.size() + 1);
        int n = MultiByteToWideChar(CP_UTF8, 0, out.data(), (int)out.size(), wide.data(),
                                    (int)wide.size());
        if (n > 0)
            WriteConsoleW(report_handle, wide.data(), (DWORD)n, &done, nullptr);
        return;
    }
    for (size_t at = 0; at < out.size(); at += done)
        if (!WriteFile(report_handle, out.data() + at, (DWORD)(out.size() - at), &done, nullptr) ||
            done == 0)
            return;
}

// The arguments arrive as UTF-16; the program reads them as UTF-8.
extern "C" int wmain(int argc, wchar_t **wargv)
{
    std::vector<std::string> words((size_t)argc);
    std::vector<char *> argv((size_t)argc + 1, nullptr);
    for (int i = 0; i < argc; i++) {
        int size = WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, nullptr, 0, nullptr, nullptr);
        words[(size_t)i].assign(size > 1 ? (size_t)size - 1 : 0, '\0');
        if (size > 1)
            WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, &words[(size_t)i][0], size, nullptr,
                                nullptr);
        argv[(size_t)i] = &words[(size_t)i][0];
    }
    return display_main(argc, argv.data());
}
