#include <windows.h>

#include <mutex>

#include "base/format.h"
#include "base/paths.h"
#include "platform/child_process.h"
#include "platform/command_line.h"
#include "platform/handle_win.h"
#include "platform/system_message_win.h"
#include "platform/wide.h"

namespace zarn {

namespace {

// Reads the thread's last error at once: any later call may overwrite it.
error lastError(const char* what) { return error{format("%s: %s", what, systemMessage(GetLastError()))}; }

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
    ownedHandle owned(handle);
    if (owned) SetHandleInformation(owned.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return owned;
}

// The attribute list that names the only handles a child inherits.
class inheritList {
public:
    explicit inheritList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {}
    inheritList(const inheritList&) = delete;
    inheritList& operator=(const inheritList&) = delete;
    ~inheritList() {
        if (initialised_) DeleteProcThreadAttributeList(list());
    }

    status build() {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);  // fails by design: it asks for the size
        memory_.resize(size);
        if (!InitializeProcThreadAttributeList(list(), 1, 0, &size))
            return std::unexpected(lastError("InitializeProcThreadAttributeList"));
        initialised_ = true;
        if (!UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                       handles_.size() * sizeof(HANDLE), nullptr, nullptr))
            return std::unexpected(lastError("UpdateProcThreadAttribute"));
        return {};
    }
    LPPROC_THREAD_ATTRIBUTE_LIST list() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(memory_.data()); }

private:
    std::vector<HANDLE> handles_;
    std::vector<unsigned char> memory_;
    bool initialised_ = false;
};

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

    // Only these handles are passed on, not every inheritable handle of the program; a null
    // device that failed to open leaves its stream unconnected rather than a null in the list.
    std::vector<HANDLE> passed;
    for (const ownedHandle* stream : {&input, &output})
        if (*stream) passed.push_back(stream->get());
    inheritList inherited(passed);
    if (!passed.empty())
        if (status built = inherited.build(); !built) return std::unexpected(built.error());

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    startup.StartupInfo.wShowWindow = SW_HIDE;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = output.get();
    startup.StartupInfo.hStdError = output.get();
    startup.lpAttributeList = passed.empty() ? nullptr : inherited.list();

    std::vector<std::string> args{pathToUtf8(plan.executable)};
    args.insert(args.end(), plan.args.begin(), plan.args.end());
    std::wstring commandLine = widen(windowsCommandLine(args));
    std::wstring environment = environmentBlock(plan.environment);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(plan.executable.c_str(), commandLine.data(), nullptr, nullptr, !passed.empty(),
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED,
                        environment.data(), plan.workingFolder.c_str(), &startup.StartupInfo, &info))
        return std::unexpected(lastError("CreateProcess"));
    ownedHandle thread(info.hThread);
    ownedHandle process(info.hProcess);
    // Joined before its first instruction runs, so that not even a child of the child escapes.
    if (HANDLE job = killOnCloseJob()) AssignProcessToJobObject(job, process.get());
    if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
        error failure = lastError("ResumeThread");
        TerminateProcess(process.get(), 1);
        return std::unexpected(failure);
    }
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
