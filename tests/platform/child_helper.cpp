// The child of the child-process tests, the same on Linux and Windows:
//   zarn_child_helper report CODE ARGS...  prints each argument, its working folder, ZARN_PROBE
//                                         and what standard input holds to standard output,
//                                         then a line to standard error, and exits with CODE
//   zarn_child_helper sleep               sleeps for a minute
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#endif

namespace {

#ifdef _WIN32
std::string utf8(std::wstring_view wide) {
    int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr, nullptr);
    return text;
}
#endif

// Windows' narrow argv is in the ANSI code page: the wide command line keeps every character.
std::vector<std::string> arguments([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
#ifdef _WIN32
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(utf8(wide[i]));
    LocalFree(wide);
    return args;
#else
    return {argv, argv + argc};
#endif
}

std::string probe() {
#ifdef _WIN32
    wchar_t value[1024];
    DWORD size = GetEnvironmentVariableW(L"ZARN_PROBE", value, 1024);
    return size ? utf8(std::wstring_view(value, size)) : "(unset)";
#else
    const char* value = std::getenv("ZARN_PROBE");
    return value ? value : "(unset)";
#endif
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);  // lines end in "\n" alone, as on Linux
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    std::vector<std::string> args = arguments(argc, argv);
    if (args.size() >= 2 && args[1] == "sleep") {
        std::this_thread::sleep_for(std::chrono::minutes(1));
        return 0;
    }
    if (args.size() < 3 || args[1] != "report") return 100;
    for (std::size_t i = 3; i < args.size(); ++i) std::cout << "arg:[" << args[i] << "]\n";
    std::u8string folder = std::filesystem::current_path().u8string();
    std::cout << "cwd:" << std::string(folder.begin(), folder.end()) << "\n";
    std::cout << "env:" << probe() << "\n";
    std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    std::cout << "stdin:" << input << "\n" << std::flush;
    std::fputs("to stderr\n", stderr);
    return std::atoi(args[2].c_str());
}
