// The child process on Windows: pipes, CreateProcessW with a replaced
// environment block, and a job that ends the child with the test.
#include "support/ChildSystem.h"

#include "os/Path.h"

#include <windows.h>

#include <cwchar>

namespace dorrit_test {

namespace {

// Quotes one argument the way the C runtime splits command lines.
std::wstring Quote(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    if (c == L'"') out.append(slashes * 2 + 1, L'\\');
    else out.append(slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  out += L'"';
  return out;
}

class Win32Child final : public ChildSystem {
 public:
  bool Spawn(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::pair<std::string, std::string>>& env,
             bool mergeStderr) override {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr, inRead = nullptr, inWrite = nullptr;
    if (!CreatePipe(&outRead, &outWrite, &sa, 0)) return false;
    if (!CreatePipe(&inRead, &inWrite, &sa, 0)) {
      CloseHandle(outRead);
      CloseHandle(outWrite);
      return false;
    }
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);

    std::wstring command = Quote(TavrinBoard::os::ToWide(program));
    for (const auto& a : args) command += L" " + Quote(TavrinBoard::os::ToWide(a));

    // This process's environment with the given settings replaced (names
    // compare without case, as Windows does).
    std::vector<std::wstring> vars;
    if (wchar_t* block = GetEnvironmentStringsW()) {
      for (const wchar_t* p = block; *p; p += wcslen(p) + 1) vars.emplace_back(p);
      FreeEnvironmentStringsW(block);
    }
    for (const auto& e : env) {
      const std::wstring prefix = TavrinBoard::os::ToWide(e.first) + L"=";
      for (auto it = vars.begin(); it != vars.end();) {
        it = _wcsnicmp(it->c_str(), prefix.c_str(), prefix.size()) == 0 ? vars.erase(it) : it + 1;
      }
      vars.push_back(prefix + TavrinBoard::os::ToWide(e.second));
    }
    std::wstring envBlock;
    for (const auto& v : vars) {
      envBlock += v;
      envBlock.push_back(L'\0');
    }
    envBlock.push_back(L'\0');

    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inRead;
    si.hStdOutput = outWrite;
    si.hStdError = mergeStderr ? outWrite : GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    std::vector<wchar_t> line(command.begin(), command.end());
    line.push_back(L'\0');
    const BOOL ok = CreateProcessW(
        nullptr, line.data(), nullptr, nullptr, TRUE,
        CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, envBlock.data(),
        nullptr, &si, &pi);
    CloseHandle(outWrite);
    CloseHandle(inRead);
    if (!ok) {
      CloseHandle(outRead);
      CloseHandle(inWrite);
      return false;
    }
    processId = pi.dwProcessId;
    // The job ends the child (and what it starts) when this process ends,
    // however it ends.
    job = CreateJobObjectW(nullptr, nullptr);
    if (job) {
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
      AssignProcessToJobObject(job, pi.hProcess);
    }
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    process = pi.hProcess;
    readEnd = outRead;
    inputEnd = inWrite;
    return true;
  }

  // Bytes read into buf; 0 at the end of the output.
  size_t Read(char* buf, size_t size) override {
    DWORD n = 0;
    if (!ReadFile(readEnd, buf, static_cast<DWORD>(size), &n, nullptr)) return 0;
    return n;
  }

  bool Write(const std::string& text) override {
    if (!inputEnd) return false;
    size_t done = 0;
    while (done < text.size()) {
      DWORD n = 0;
      if (!WriteFile(inputEnd, text.data() + done, static_cast<DWORD>(text.size() - done), &n,
                     nullptr) ||
          n == 0) {
        return false;
      }
      done += n;
    }
    return true;
  }

  void CloseInput() override {
    if (inputEnd) CloseHandle(inputEnd);
    inputEnd = nullptr;
  }

  void Terminate() override { TerminateProcess(process, 143); }
  void Kill() override { TerminateProcess(process, 137); }

  void AwaitExit() override { WaitForSingleObject(process, INFINITE); }

  int Collect() override {
    DWORD code = 0;
    if (!GetExitCodeProcess(process, &code)) return -1;
    return static_cast<int>(code);
  }

  // Ends whatever the child left running in its job.
  void EndJob() override {
    if (job) CloseHandle(job);
    job = nullptr;
  }

  void Close() override {
    CloseInput();
    EndJob();
    if (readEnd) CloseHandle(readEnd);
    readEnd = nullptr;
    if (process) CloseHandle(process);
    process = nullptr;
  }

  long Id() const override { return static_cast<long>(processId); }

 private:
  DWORD processId = 0;
  HANDLE process = nullptr;
  HANDLE readEnd = nullptr;
  HANDLE inputEnd = nullptr;
  HANDLE job = nullptr;
};

}  // namespace

// A crash of a Windows child is reported by the system (or Wine) on its own.
void ChildSystem::AllowCoreDumps() {}

std::unique_ptr<ChildSystem> ChildSystem::Create() { return std::make_unique<Win32Child>(); }

}  // namespace dorrit_test
