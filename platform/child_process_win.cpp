#include <windows.h>

#include <mutex>

#include "base/format.h"
#include "platform/child_process.h"
#include "platform/command_line.h"
#include "platform/handle_win.h"
#include "platform/wide.h"

namespace zarn {

namespace {

error lastError(const char* what) { return error{format("%s: код ошибки %d", what, static_cast<unsigned long>(GetLastError()))}; }

// Every child joins this job; when the program ends, for whatever reason, its last handle to
// the job closes and Windows ends the children with it.
HANDLE killOnCloseJob() {
    static HANDLE job = [] {
        HANDLE created = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (created) SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        return created;
    }();
    return job;
}

ownedHandle inheritable(HANDLE handle) { 
    if (handle && handle != INVALID_HANDLE_VALUE) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return ownedHandle(handle);
}

std::wstring environmentBlock(const std::vector<std::string>& entries) {
    std::wstring block;
    for (const std::string& entry : entries) {
        block += widen(entry);
        block += L'\0';
    }
    block += L'\0';
    return block;
}

class winChild final : public childProcess {
public:
    explicit winChild(ownedHandle process) : process_(std::move(process)) {}

    status wait() override {
        std::call_once(waited_, [this] {
            WaitForSingleObject(process_.get(), INFINITE);
            DWORD code = 0;
            if (!GetExitCodeProcess(process_.get(), &code)) outcome_ = std::unexpected(lastError("GetExitCodeProcess"));
            else if (code != 0) outcome_ = fail(format("exit status %d", static_cast<unsigned long>(code)));
        });
        return outcome_;
    }

    void terminate() override { TerminateProcess(process_.get(), 1); }

private:
    ownedHandle process_;
    std::once_flag waited_;
    status outcome_;
};

}  // namespace

result<std::unique_ptr<childProcess>> startChild(const childSpec& plan) {
    SECURITY_ATTRIBUTES shared{sizeof shared, nullptr, TRUE};
    ownedHandle output = inheritable(CreateFileW(plan.output.c_str(), GENERIC_READ | GENERIC_WRITE,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE, &shared, CREATE_ALWAYS,
                                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!output) output = inheritable(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &shared, OPEN_EXISTING, 0, nullptr));
    ownedHandle input = inheritable(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ, &shared, OPEN_EXISTING, 0, nullptr));

    // Only these two handles are passed on, not every inheritable handle of the program.
    HANDLE passed[] = {input.get(), output.get()};
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> attributeMemory(size);
    auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeMemory.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return std::unexpected(lastError("CreateProcess"));
    UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, passed, sizeof passed, nullptr, nullptr);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    startup.StartupInfo.wShowWindow = SW_HIDE;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = output.get();
    startup.StartupInfo.hStdError = output.get();
    startup.lpAttributeList = attributes;

    std::vector<std::string> args{plan.executable.string()};
    args.insert(args.end(), plan.args.begin(), plan.args.end());
    std::wstring commandLine = widen(windowsCommandLine(args));
    std::wstring environment = environmentBlock(plan.environment);
    PROCESS_INFORMATION info{};
    BOOL started = CreateProcessW(plan.executable.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                  CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT |
                                      CREATE_SUSPENDED,
                                  environment.data(), plan.workingFolder.c_str(), &startup.StartupInfo, &info);
    DeleteProcThreadAttributeList(attributes);
    if (!started) return std::unexpected(lastError("CreateProcess"));
    ownedHandle thread(info.hThread);
    ownedHandle process(info.hProcess);
    // Joined before its first instruction runs, so that not even a child of the child escapes.
    if (HANDLE job = killOnCloseJob()) AssignProcessToJobObject(job, process.get());
    ResumeThread(thread.get());
    return std::make_unique<winChild>(std::move(process));
}

std::vector<std::string> environmentEntries() {
    std::vector<std::string> entries;
    wchar_t* block = GetEnvironmentStringsW();
    if (!block) return entries;
    for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
        // Entries such as "=C:=C:\\" hold the drives' current folders: not variables.
        if (*entry != L'=') entries.push_back(narrow(entry));
    }
    FreeEnvironmentStringsW(block);
    return entries;
}

}  // namespace zarn
